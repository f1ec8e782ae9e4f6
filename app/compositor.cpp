#include "app/compositor.h"

#include "app/args.h"
#include "app/audio.h"
#include "app/backup.h"
#include "app/keyframes.h"
#include "app/project_loading.h"
#include "app/seams.h"
#include "app/sequence.h"
#include "engine/api/framebuffer.h"
#include "engine/api/gpu_memory.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/timer.h"
#include "engine/watch.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

using namespace gl;

namespace {

constexpr float kPlayerEndSeconds = 310.0f;
constexpr double kHotReloadScanSeconds = 0.01;

GlobalDemoContext g_context;
float g_previousTime = 0.0f;
bool g_firstFrame = true;

// Once the player's music has played to its end: how far the clock is ahead
// of the music's time.
struct MusicEnd {
    bool reached = false;
    float clockAhead = 0.0f;
};
MusicEnd g_musicEnd;

struct OwnedLayer {
    std::unique_ptr<ImageBuffer> buffer;
    std::unique_ptr<ResourceRecord> color;
    std::unique_ptr<ResourceRecord> depth;
    LayerRecords view;
};
// Kept past the end of the process, like the sets: layers live until then
// (their cameras belong to the scene layer, which may be gone at exit).
std::map<const Project*, OwnedLayer>& g_layers = *new std::map<const Project*, OwnedLayer>;
std::vector<GBufferSet*>& g_gbufferSets = *new std::vector<GBufferSet*>;

std::unique_ptr<ResourceRecord> textureRecord(std::string name)
{
    auto record = std::make_unique<ResourceRecord>();
    record->kind = PinType::Texture;
    record->name = std::move(name);
    return record;
}

// The name of a project's layer buffer; its textures add "/color" and "/depth".
std::string layerName(const Project* project)
{
    return fmt::format("layer/{0}", project->name);
}

const LayerRecords& layerFor(const Project* project)
{
    OwnedLayer& layer = g_layers[project];
    if (!layer.buffer) {
        layer.buffer = std::make_unique<ImageBuffer>(layerName(project));
        // Never the picture a player shows.
        layer.buffer->hidden = true;
        layer.color = textureRecord(layerName(project) + "/color");
        layer.depth = textureRecord(layerName(project) + "/depth");
        layer.view = {layer.buffer.get(), layer.color.get(), layer.depth.get()};
    }
    return layer.view;
}

// Lent records stay in a later project's storage between frames (its
// Resource Manager lists them) until that project renders again.
void withdrawLayers(ResourceManagerStorage* storage)
{
    for (const auto& [project, layer] : g_layers) {
        ResourceManagerStorage::Remove(storage, layer.view.buffer);
        ResourceManagerStorage::Remove(storage, layer.view.color);
        ResourceManagerStorage::Remove(storage, layer.view.depth);
    }
}

void lendLayer(const LayerRecords& layer)
{
    ResourceHead* records[] = {layer.buffer, layer.color, layer.depth};
    for (ResourceHead* record : records)
        ResourceManagerStorage::Insert(CurrentStorage, record);
    for (ResourceHead* record : records)
        NotifyResourceModified(CurrentStorage, record);
}

void publishLayer(const LayerRecords& layer, GBufferSet* set)
{
    GFXAPI::Texture* color = nullptr;
    for (ImageBuffer* buffer : ResourceManagerStorage::GetImageBuffers()) {
        if (!buffer->hidden)
            color = buffer->color;
    }
    GFXAPI::Texture* depth = set->depth[set->parity & 1];
    layer.buffer->color = color;
    layer.buffer->depth = depth;
    if (layer.buffer->camera)
        Camera::CopyFrom(*layer.buffer->camera, set->camera);
    layer.buffer->activeCamera = layer.buffer->camera;
    layer.color->object = color;
    layer.depth->object = depth;
}

// Seconds on a steady wall clock: the scan throttle must not count CPU time.
double secondsSinceStart()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

const LayerRecords* FindLayerRecords(const Project* project)
{
    auto found = g_layers.find(project);
    return found == g_layers.end() ? nullptr : &found->second.view;
}

const std::vector<GBufferSet*>& LayerGBufferSets()
{
    return g_gbufferSets;
}

Timestep NextTimestep(float time)
{
    if (g_firstFrame) {
        g_previousTime = time;
        g_firstFrame = false;
    }
    Timestep step;
    step.time = time;
    step.delta = time - std::min(g_previousTime, time);
    step.flag = 0;
    g_previousTime = time;
    return step;
}

void ResetFrameTime()
{
    g_firstFrame = true;
    g_previousTime = 0.0f;
    g_musicEnd = {};
}

void SetFrameContext(const GlobalDemoContext& context)
{
    g_context = context;
}

float FrameTime()
{
    float time = timerGetTime(1.0f);
    const Sequence* sequence = globalSequence;
    if (!sequence || !sequence->export_time_to_global)
        return time;
    if (!syncToAudio)
        return float(sequence->frame_current) / 100.0f;
    const bool player = !ArgPresent("-ui");
    // A player whose music could not be opened keeps to the clock; the editor
    // reads the position of no stream, 0.
    if (musicStream == 0 && player)
        return time;
    const float music =
        float(BASS_ChannelBytes2Seconds(musicStream, BASS_ChannelGetPosition(musicStream, BASS_POS_BYTE)));
    if (!player)
        return music;
    // Music shorter than the demo: its position stays at its end, so the
    // player would never reach its own end. The time goes on from there on
    // the clock.
    if (!g_musicEnd.reached && BASS_ChannelIsActive(musicStream) == BASS_ACTIVE_STOPPED) {
        g_musicEnd = {true, time - music};
        const std::string message = fmt::format(
            "The music <{0}> ended at {1:.2f} s, before the end of the demo at {2:.0f} s: the time goes on without it",
            audio_track_name, music, kPlayerEndSeconds);
        LOG_WARNING("%s", message.c_str());
        // The player's log has no console.
        std::fprintf(stderr, "demotool: %s\n", message.c_str());
    }
    return g_musicEnd.reached ? time - g_musicEnd.clockAhead : music;
}

bool HotReloadScanDue(double now, double* lastScan)
{
    if (*lastScan >= 0.0 && !(now - *lastScan > kHotReloadScanSeconds))
        return false;
    *lastScan = now;
    return true;
}

void OnFrame()
{
    const float time = FrameTime();
    // The end follows the clock the player plays by: the prewarm renders a
    // section that starts late in the demo past 310 s, which must not end it.
    if (!ArgPresent("-ui") && time > kPlayerEndSeconds)
        std::exit(0);

    TimerNode* node = timerFindNode(timerGetPath());
    if (!node)
        node = timerCreateNode();
    const double start = double(timerCounterNow()) * 1e-9;
    if (node)
        node->start = start;

    RenderFrame(time);

    if (ArgPresent("-ui")) {
        static double lastScan = -1.0;
        if (HotReloadEnabled && HotReloadScanDue(secondsSinceStart(), &lastScan))
            resUpdateAll();
        ProjectBackupManager::UpdateBackups(nullptr, ProjectList);
    }

    if (TimerNode* measured = timerFindNode(timerGetPath()))
        timernodeAddValue(measured, float(double(timerCounterNow()) * 1e-9 - start));
}

void RenderFrame(float time)
{
    {
        ProfileScope scope("RenderFrame", true);
        CompositeProjectLayers(g_context, time);
    }
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
}

void CompositeProjectLayers(const GlobalDemoContext&, float time)
{
    const Timestep timestep = NextTimestep(time);
    ++FrameCounter;

    for (Project* project : ProjectList)
        project->gbuffers = nullptr;
    GFXAPI::txtReleaseCachedTextures();

    const Sequence* sequence = EnsureGlobalSequence();
    const int32_t timeFrame = int32_t(time * 100.0f);
    const int32_t frame = sequence->export_time_to_global ? timeFrame : editFrame;
    const std::vector<Project*> active = GetActiveProjects(frame);
    if (g_gbufferSets.size() < active.size())
        g_gbufferSets.resize(active.size(), nullptr);

    for (size_t i = 0; i < active.size(); ++i) {
        Project* project = active[i];
        const std::string group = fmt::format("Project:{0}", project->name);
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, group.c_str());
        const LayerRecords& layer = layerFor(project);
        MakeProjectCurrent(project);
        {
            const std::string scopeName = fmt::format("Graph Processing: {0}", project->name);
            ProfileScope scope(scopeName.c_str(), true);
            if (export_variables)
                ApplyKeyframesAtFrame(timeFrame);

            withdrawLayers(CurrentStorage);
            for (size_t earlier = 0; earlier < i; ++earlier)
                lendLayer(layerFor(active[earlier]));

            // What the project's frames make is charged to it (the memory
            // benchmark reads each project's share).
            GFXAPI::GpuMemoryOwnerScope owner(project);
            GBufferSet*& set = g_gbufferSets[i];
            if (!set)
                set = deferredCreateTargets();
            currentGBufferSet = set;
            project->gbuffers = set;

            process_graph_frame(timestep);

            if (i + 1 < active.size())
                publishLayer(layer, set);
        }
        glPopDebugGroup();
    }
}
