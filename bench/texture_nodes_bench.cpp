// Texture generators and modifiers at the render size (1920 x 1080) against
// a lean compute pass (plain GL) that copies one RGBA8 texture of that size,
// interleaved with it, processor time of all threads around glFinish (needs
// a GL context; run under Xvfb without a display), and the audio spectrum's
// analysis per frame on the processor. Targets: each node within 2 x the
// copy pass; the 512-bin spectrum under 50 us.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "components/texture/audio_loopback.h"
#include "components/texture/texgen4pointrampfx.h"
#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenfromdepthfx.h"
#include "components/texture/texgenfromnormalfx.h"
#include "components/texture/texgenloopbackfx.h"
#include "components/texture/texgenmaskfromdepthfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "components/texture/texprocesscustomfx.h"
#include "components/texture/texprocessmergefx.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "scene/camera.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Default number of interleaved rounds; main replaces it with whatever benchRounds returns for
// this default.
int g_rounds = 15;

// The node and its floor in turns, the frame's pools advanced before each.
BenchRatio measure(const std::function<void()>& pass, const std::function<void()>& floor)
{
    // The copy floor runs first in each pair, and the GPU pools move on to a new frame before
    // every run, so the node and the floor both start from a fresh frame's pools.
    return benchInterleave(floor, pass, g_rounds, [] { GFXAPI::gpuPoolsAdvanceFrame(); });
}

void report(const char* what, const BenchRatio& ratio)
{
    // Each node is printed as a ratio against the copy pass, with 2.0 as the limit it is judged
    // by.
    benchPrintRatio(what, ratio, "lean RGBA8 copy", 2.0);
}

// Binding 0 serves as both the sampler unit and the image unit, which GL keeps apart. The size
// guard stops invocations of edge groups that fall outside the image when a side is not a multiple
// of 8.
const char* const kCopyCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D sSource;
layout(binding = 0, rgba8) writeonly uniform image2D imDest;
void main() {
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, imageSize(imDest))))
		return;
	imageStore(imDest, pixel, texelFetch(sSource, pixel, 0));
}
)";

// Hands out a texture record on its output, as a generator does.
class Source : public EngineComponent {
public:
    // The record lives in the node itself and the output's payload points at it, so the texture
    // stays available as long as the node does.
    explicit Source(GFXAPI::Texture* texture) : EngineComponent(0, "source")
    {
        record.kind = PinType::Texture;
        record.object = texture;
        AddOutput("txt", PinType::Texture)->payload = &record;
    }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    ResourceRecord record;
};

template <class Node>
Node* make(Project* project, const std::string& name)
{
    // Adding the node to the project's component list is what lets the graph find it. The
    // static_cast assumes that create returns a Node.
    auto* node = static_cast<Node*>(Node::create(name));
    project->components->push_back(node);
    return node;
}

void link(EngineComponent* consumer, InputPin* input, EngineComponent* source)
{
    // Each connection holds the source's first output id, and the consumer is told afterwards so
    // it can take in its new input.
    input->connections.push_back(source->outputs[0]->id);
    consumer->OnInputConnected(input->id);
}

}  // namespace

int main()
{
    g_rounds = benchRounds(g_rounds);
    if (!benchOpenGL("texture nodes bench"))
        return 1;
    globalResourcesCreate();
    deferredInit();
    // The G-buffer is created and set current before any node is made, because the depth image
    // below reads its depth texture.
    currentGBufferSet = deferredCreateTargets();
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);

    const uint32_t width = uint32_t(GFXAPI::kRenderWidth), height = uint32_t(GFXAPI::kRenderHeight);
    GFXAPI::Texture* picture = GFXAPI::txtCreate("bench picture", GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8);
    GFXAPI::Texture* copied = GFXAPI::txtCreate("bench copy", GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8);
    const GLuint copy = benchComputeProgram(kCopyCompute);
    if (!copy)
        return 1;
    // With sampler 0 bound, the texture's own sampling state applies; texelFetch does not filter
    // anyway. The image binding matches the shader's rgba8 write-only format.
    const auto copyPass = [&] {
        glBindTextureUnit(0, picture->glName);
        glBindSampler(0, 0);
        glBindImageTexture(0, copied->glName, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
        leanDispatch(copy, int(width), int(height));
    };

    Camera camera;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    // The from-depth and mask-from-depth nodes find this buffer by the name written into their
    // depthImage text, and read the G-buffer depth and the camera's 0.5 to 100 planes through it.
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("bench depth");
    image->depth = currentGBufferSet->depth[0];
    image->activeCamera = &camera;

    char heading[64];
    std::snprintf(heading, sizeof heading, "Texture nodes at %u x %u", width, height);
    benchPrintHeading(heading, g_rounds);

    auto* fromDepth = make<texgenfromdepthfx>(project, "FromDepth");
    fromDepth->depthImage.text = "bench depth";
    auto* maskDepth = make<texgenmaskfromdepthfx>(project, "MaskDepth");
    maskDepth->depthImage.text = "bench depth";
    auto* fromNormal = make<texgenfromnormalfx>(project, "FromNormal");
    auto* maskTags = make<texgenmaskfromtagsfx>(project, "MaskTags");
    auto* custom = make<texgencustomfx>(project, "Custom");
    custom->width.value[0] = float(width);
    custom->height.value[0] = float(height);
    // Only width is passed to OnParameterChanged, after both size values have been written.
    custom->OnParameterChanged(&custom->width);
    auto* ramp = make<texgen4pointrampfx>(project, "Ramp");
    auto* loopback = make<texgenloopbackfx>(project, "Loopback");
    auto* source = new Source(picture);
    project->components->push_back(source);
    auto* modifier = make<texprocesscustomfx>(project, "Modifier");
    link(modifier, modifier->sourceInput, source);
    auto* merge = make<texprocessmergefx>(project, "Merge");
    merge->operation.value[0] = 1.0f;
    link(merge, merge->sourceInput, source);
    // Both merge inputs come from the same picture.
    link(merge, merge->source2Input, source);

    // Each node is timed through a single Generate with a default Timestep.
    const auto run = [](TextureNodeComponent* node) { return [node] { node->Generate(Timestep{}); }; };
    report("from depth (R16F)", measure(run(fromDepth), copyPass));
    report("mask from depth (R8)", measure(run(maskDepth), copyPass));
    report("from normal (RGBA8)", measure(run(fromNormal), copyPass));
    report("mask from tags (R8)", measure(run(maskTags), copyPass));
    report("custom generator, default program (RGBA8)", measure(run(custom), copyPass));
    report("custom modifier, default program (RGBA8)", measure(run(modifier), copyPass));
    report("merge, Add (RGBA8)", measure(run(merge), copyPass));
    report("four-point ramp 256 x 1 (upload)", measure(run(ramp), copyPass));
    report("audio loopback 512 x 512 (scroll, upload)", measure(run(loopback), copyPass));

    // The ring is filled with a 440 Hz sine sampled at 44100 Hz over its whole capacity.
    auto ring = std::make_unique<AudioLoopbackRing>();
    for (uint32_t i = 0; i < AudioLoopbackRing::kCapacity; ++i)
        ring->samples[i] = float(std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0));
    float bins[kAudioSpectrumBins];
    constexpr int kSpectra = 20000;
    double fastest = 1e9;
    for (int round = 0; round < 5; ++round) {
        const BenchTime time = benchTime([&] {
            for (int i = 0; i < kSpectra; ++i) {
                // Each spectrum moves the write index on by 735 samples, one sixtieth of 44100,
                // and wraps it at the ring's capacity.
                ring->writeIndex.store(uint32_t(i * 735) % AudioLoopbackRing::kCapacity);
                audioLoopbackSpectrum(*ring, bins);
            }
        });
        // The best of the five rounds is kept, as the time of one spectrum out of the 20,000, and
        // printed below in microseconds.
        fastest = std::min(fastest, time.processor * 1e3 / kSpectra);
    }
    std::printf("  %-44s %7.2f us  %s\n", "512-bin spectrum of 1024 samples (CPU)", fastest,
                fastest < 50.0 ? "ok" : "over 50 us");

    // The image buffer is detached from the G-buffer depth and from the camera on the stack before
    // main returns.
    image->depth = nullptr;
    image->activeCamera = nullptr;
    glDeleteProgram(copy);
    return 0;
}
