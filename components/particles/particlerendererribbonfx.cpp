/*
 * Draws a trail behind each particle from a GPU ring of position snapshots. Rebuild adds up the
 * linked containers' capacities, and AllocateSnapshotBuffers sizes the ring to that total times
 * the segment count, builds the index pattern and resets the clock. Each frame, Update adds a
 * render item. In the Geometry pass that item runs Snapshot, which advances the clock and
 * dispatches the shared compute program once per container into the current slot. In later passes
 * Draw makes one instanced draw per container. Containers sit back to back in connection order, so
 * Snapshot and Draw walk the same list with the same capacity clamp.
 */
#include "components/particles/particlerendererribbonfx.h"

#include "components/particles/particlecontainerfx.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/material_table.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 17;
constexpr int32_t kMaxSegments = 256;
constexpr const char* kNewFrameSource = "shaders/particles/ribbon_renderer_new_frame.comp";
// A snapshot point takes three floats (12 bytes); each particle's state entry takes 8 bytes.
constexpr uint64_t kPositionBytes = 12;
constexpr uint64_t kStateBytes = 8;

// Built by the first factory call and shared; null when it failed.
ShaderProgram* g_newFrameProgram = nullptr;
// Set before the build, so a failed build is not retried when later instances are constructed.
bool g_newFrameBuilt = false;

uint64_t maxStorageBlockBytes()
{
    GLint64 value = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
    // A result that is not positive becomes 0, so any non-empty ring then fails the size check in
    // AllocateSnapshotBuffers.
    return value > 0 ? uint64_t(value) : 0;
}

// "ParticleSnapshotParamsBuffer".
struct SnapshotParams {
    int32_t firstSlot = 0;
    int32_t capacity = 0;
    int32_t newSlot = 0;
};
// Three ints, matching the CPU data bound as "ParticleSnapshotParamsBuffer" in Snapshot.
static_assert(sizeof(SnapshotParams) == 12);

}  // namespace

// ---- Ring arithmetic ----

int32_t ribbonSegmentsFrom(double value)
{
    // Clamp and ceil would pass NaN through unchanged, so it is handled first. 3.2 becomes 4, and
    // 1000 is clamped to 256.
    if (std::isnan(value))
        return 1;
    return CvarToInt(std::ceil(std::clamp(value, -1.0, double(kMaxSegments))), 1, kMaxSegments, 1);
}

std::vector<uint32_t> ribbonIndexPattern(int32_t segments)
{
    const int32_t s = std::clamp(segments, 1, kMaxSegments);
    // 64 ribbons, each with S - 1 quads of 6 indices, give 384 indices per gap. S = 1 gives an
    // empty pattern.
    std::vector<uint32_t> indices(size_t(384) * size_t(s - 1));
    for (uint32_t r = 0; r < 64; ++r) {
        for (uint32_t j = 0; j + 1 < uint32_t(s); ++j) {
            // Ribbon r's vertices start at 2*S*r. Point j owns b and b+1, and the next point owns
            // b+2 and b+3. For S=4, r=1, j=2: b=12, the quad is 12,13,15 and 12,15,14, and it is
            // written at index 6*(3*1+2)=30.
            const uint32_t b = 2u * (uint32_t(s) * r + j);
            uint32_t* out = &indices[6u * ((uint32_t(s) - 1u) * r + j)];
            out[0] = b;
            out[1] = b + 1;
            out[2] = b + 3;
            out[3] = b;
            out[4] = b + 3;
            out[5] = b + 2;
        }
    }
    return indices;
}

uint32_t ribbonSnapshotGroups(int32_t capacity)
{
    // Rounded-up division: 100 particles give 2 groups, while 0 or a negative capacity gives 0.
    return capacity > 0 ? (uint32_t(capacity) + 63u) / 64u : 0u;
}

uint32_t ribbonDrawInstances(int32_t capacity, bool strips)
{
    if (capacity <= 0)
        return 0u;
    // Strips draw one instance per particle. The indexed path draws 64 ribbons per instance, so
    // capacity 100 gives 1 instance.
    return strips ? uint32_t(capacity) : uint32_t(capacity) / 64u;
}

bool ribbonClockAdvance(RibbonClock& clock, float delta, float samplingTime)
{
    // Written as !(x > 0) so that NaN also fails. A zero, negative, NaN or infinite sampling time
    // never starts a slot.
    if (!(samplingTime > 0.0f) || !std::isfinite(samplingTime))
        return false;
    // The step is capped at one sampling time, so a long frame starts at most one slot. A delta of
    // 0.1 with a sampling time of 0.0333 adds 0.0333. A negative or non-finite delta adds nothing.
    const float step = std::isfinite(delta) && delta > 0.0f ? std::min(delta, samplingTime) : 0.0f;
    clock.clock += step;
    if (clock.clock < samplingTime)
        return false;
    // The leftover time is kept. With a sampling time of 0.0333, a clock of 0.02 plus a step of
    // 0.02 gives 0.04, which returns true and leaves 0.0067.
    clock.clock -= samplingTime;
    // Wraps to 0 instead of overflowing; samples % segments then picks the ring slot.
    clock.samples = clock.samples == INT32_MAX ? 0 : clock.samples + 1;
    return true;
}

float ribbonClockProgress(const RibbonClock& clock, float samplingTime)
{
    // A clock of 0.01 with a sampling time of 0.04 gives 0.25.
    return samplingTime > 0.0f ? clock.clock / samplingTime : 0.0f;
}

// ---- Component ----

EngineComponent* particlerendererribbonfx::create(const std::string& name)
{
    return new particlerendererribbonfx(name);
}

particlerendererribbonfx::particlerendererribbonfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    // The first construction builds the program for every instance. A null program, or one with an
    // error, makes Snapshot skip its dispatch.
    if (!g_newFrameBuilt) {
        g_newFrameBuilt = true;
        g_newFrameProgram = shaderBuildProgramComputeFromFile(kNewFrameSource, ShaderDefines{});
    }
    // The node is made current so the registrations that follow attach to it.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterInt(&m_segmentsParameter, "segments", 16);
    // Defaults to one thirtieth of a second, within 0.01 to 0.5.
    CvarTreeRegisterFloat(&m_samplingTime, "sampling time", 0.033333335f, 0.01f, 0.5f);
    CvarTreeRegisterFloat(&m_thickness, "thickness", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterBool(&m_transparent, "transparent", 0.0f);
    CvarTreeRegisterBool(&m_conservativeRaster, "conservative raster", 0.0f);
    CvarTreeRegisterBool(&m_shadowCasting, "shadow casting", 1.0f);
    CvarTreeRegisterBool(&m_shadowReceiving, "shadow receiving", 1.0f);
    CvarTreeRegisterBool(&m_strips, "render as strips (debug)", 1.0f);
    particleMaterialSlotCreate(m_slot, "flat_ribbon_particle");
    m_parameterNode->owner = this;
    m_particlesInput = AddInput("particles", {PinType::Particles}, false);
}

// The component owns the three snapshot buffers.
particlerendererribbonfx::~particlerendererribbonfx()
{
    GFXAPI::bufDestroy(m_positions);
    GFXAPI::bufDestroy(m_states);
    GFXAPI::bufDestroy(m_indices);
}

bool particlerendererribbonfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = nullptr;
    *rotation = nullptr;
    *scale = nullptr;
    return true;
}

void particlerendererribbonfx::Rebuild()
{
    // With nothing linked, the current buffers and ring are kept.
    if (m_particlesInput->connections.empty())
        return;
    int64_t total = 0;
    for (int32_t link : m_particlesInput->connections) {
        const ParticleLink found = particleLinkFind(link);
        // A negative capacity counts as 0. The sum is kept in 64 bits and clamped to INT32_MAX
        // before it is passed on.
        if (found.container)
            total += std::max(found.container->Buffers().capacity, 0);
    }
    AllocateSnapshotBuffers(int32_t(std::min<int64_t>(total, INT32_MAX)),
                            ribbonSegmentsFrom(m_segmentsParameter.value[0]));
}

void particlerendererribbonfx::AllocateSnapshotBuffers(int32_t totalCapacity, int32_t segments)
{
    GFXAPI::bufDestroy(m_positions);
    GFXAPI::bufDestroy(m_states);
    GFXAPI::bufDestroy(m_indices);
    m_positions = m_states = m_indices = nullptr;

    int32_t capacity = std::max(totalCapacity, 0);
    const int32_t s = std::clamp(segments, 1, kMaxSegments);
    const uint64_t limit = maxStorageBlockBytes();
    // For example, 10000 particles × 16 segments × 12 bytes = 1,920,000 bytes, checked against the
    // driver's storage block limit.
    const uint64_t positionBytes = uint64_t(capacity) * uint64_t(s) * kPositionBytes;
    if (positionBytes > limit) {
        LOG_ERROR("Ribbon renderer <%s>: %d particles of %d segments need %llu bytes, the driver binds at most %llu",
                  name.c_str(), capacity, s, (unsigned long long)positionBytes, (unsigned long long)limit);
        // With capacity 0, Snapshot returns at once and Draw skips every container, so nothing is
        // drawn.
        capacity = 0;
    }
    // Depends only on S, so it is built even when capacity has dropped to 0.
    const std::vector<uint32_t> pattern = ribbonIndexPattern(s);
    // Empty rings still get a store: GL binds no buffer of size 0.
    m_positions = GFXAPI::bufCreateStorage("SnapshotPositions",
                                           std::max<uint64_t>(uint64_t(capacity) * uint64_t(s) * kPositionBytes, 16));
    // The snapshot program takes the states' length as the ring's stride, so
    // a ring with particles has them sized exactly.
    m_states = GFXAPI::bufCreateZeroed("SnapshotStates", capacity > 0 ? uint64_t(capacity) * kStateBytes : 16);
    m_indexCount = uint32_t(pattern.size());
    // At least 4 bytes. S = 1 gives an empty pattern and an index count of 0, so the indexed draw
    // is skipped.
    m_indices = GFXAPI::bufCreate("Indices", std::max<uint64_t>(pattern.size() * 4u, 4));
    if (!pattern.empty())
        std::memcpy(m_indices->cpu, pattern.data(), pattern.size() * 4u);
    GFXAPI::bufUpload(m_indices);
    // The ring restarts at slot 0 along with the new, zeroed buffers.
    m_clock = RibbonClock{};
    m_segments = s;
    m_totalCapacity = capacity;
}

void particlerendererribbonfx::OnConfigurationLoaded()
{
    // The "entity" output keeps the payload every transformable component's gets.
    Rebuild();
}

void particlerendererribbonfx::OnParameterChanged(Cvar* parameter)
{
    // Only a change to the segment count needs new buffers; the other parameters are read each
    // frame.
    if (parameter == &m_segmentsParameter)
        Rebuild();
}

void particlerendererribbonfx::OnInputChanged(int32_t pinId)
{
    if (pinId == m_particlesInput->id)
        Rebuild();
}

void particlerendererribbonfx::Update(RenderList& renderList, const Timestep&)
{
    // Appended every frame; the index it returns reaches the shader as the "materialIndex" uniform
    // in Draw.
    m_materialIndex =
        particleMaterialRecordAppend(m_slot, m_shadowCasting.GetBool(), m_shadowReceiving.GetBool(), true);
    RenderItem item(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            // Snapshots are taken once per frame, before any pass that draws. Draw itself renders
            // nothing in the Geometry pass.
            if (pass == Renderer::Geometry)
                Snapshot(timestep);
            Draw(camera, *matrix, pass, timestep);
        },
        this, Matrix::Identity());
    // Transparent ribbons go to the particles target, and opaque ones go to the G-buffer.
    item.target = m_transparent.GetBool() ? RenderItem::TargetParticles : RenderItem::TargetGBuffer;
    renderList.items.push_back(std::move(item));
}

void particlerendererribbonfx::Snapshot(const Timestep& timestep)
{
    if (m_totalCapacity <= 0 || !m_positions)
        return;
    // True on frames that begin a new slot; passed to the compute program as newSlot.
    m_newSlot = ribbonClockAdvance(m_clock, timestep.delta, m_samplingTime.value[0]);
    // The slot index times the total capacity gives the slot's first element. With 16 segments, 18
    // samples and a total of 1000, the slot is 2 and base is 2000.
    int64_t base = int64_t(m_clock.samples % m_segments) * m_totalCapacity;
    int64_t offset = 0;
    for (int32_t link : m_particlesInput->connections) {
        const std::string scopeName = fmt::format("particlerendererribbonfx:{0}:Snapshot", name);
        ProfileScope scope(scopeName.c_str());
        const ParticleLink found = particleLinkFind(link);
        if (!found.container)
            continue;
        const ParticleBufferSet& buffers = found.container->Buffers();
        // A container grown since the allocation would write past the ring.
        const int32_t capacity = int32_t(std::min<int64_t>(buffers.capacity, m_totalCapacity - offset));
        if (capacity <= 0)
            continue;
        {
            GLDebugGroup group(fmt::format("particlerendererribbonfx:{0}:ParticleSnapshot", name));
            // When the program is unusable, base and offset still advance below, which keeps the
            // layout that Draw expects.
            if (g_newFrameProgram && g_newFrameProgram->error == 0) {
                glUseProgram(GLuint(g_newFrameProgram->glProgram));
                currentShaderProgram = g_newFrameProgram;
                shaderBindGlobalResources(g_newFrameProgram, timestep);
                SnapshotParams params;
                params.firstSlot = int32_t(base);
                params.capacity = capacity;
                params.newSlot = m_newSlot ? 1 : 0;
                BufferBindings bindings = bufferBindingsStandard();
                bufferBindingsAddParticles(bindings, buffers);
                bindings["RibbonStatesData"] = GFXAPI::bindingFromBuffer(m_states);
                bindings["RibbonPositionsData"] = GFXAPI::bindingFromBuffer(m_positions);
                bindings["ParticleSnapshotParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
                GFXAPI::bindUniformBlocks(g_newFrameProgram, bindings);
                // Groups of 64 invocations; the capacity in params tells the program where the
                // last group stops.
                glDispatchCompute(ribbonSnapshotGroups(capacity), 1, 1);
                // Makes the written snapshots visible to the draws that read them later in the
                // frame.
                glMemoryBarrier(GL_ALL_BARRIER_BITS);
                ++m_snapshotCount;
            }
        }
        base += capacity;
        offset += capacity;
    }
}

void particlerendererribbonfx::Draw(Camera* camera, const Matrix& model, Renderer::Pass pass,
                                    const Timestep& timestep)
{
    if (!m_slot.material || !m_positions)
        return;
    const bool transparent = m_transparent.GetBool();
    // Transparent ribbons draw only in the Deferred pass. Opaque ones draw in Deferred and, while
    // shadow casting is on, in Shadowmap.
    if (transparent && pass != Renderer::Deferred)
        return;
    if (!transparent && pass != Renderer::Deferred && pass != Renderer::Shadowmap)
        return;
    if (pass == Renderer::Shadowmap && !m_shadowCasting.GetBool())
        return;
    const std::string scopeName = fmt::format("particlerendererribbonfx:{0}:{1}", name, PassName(pass));
    ProfileScope scope(scopeName.c_str());

    int64_t offset = 0;
    for (int32_t link : m_particlesInput->connections) {
        const ParticleLink found = particleLinkFind(link);
        if (!found.container)
            continue;
        found.container->UpdateForRendering();
        // Same clamp and order as in Snapshot, so particleOffset points at this container's part
        // of each slot.
        const int32_t capacity =
            int32_t(std::min<int64_t>(found.container->Buffers().capacity, m_totalCapacity - offset));
        if (capacity <= 0)
            continue;

        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        state.cullMode = GFXAPI::CULL_NONE;
        if (transparent) {
            state.blendSrc = 1;
            state.blendDst = 1;
            state.blendEquation = 1;
            // Blended ribbons leave depth unwritten but are still depth-tested below.
            state.depthWrite = 0;
            state.conservativeRaster = 0;
        } else {
            state.depthWrite = 1;
            // Conservative rasterization is never used in shadow maps.
            state.conservativeRaster = pass != Renderer::Shadowmap && m_conservativeRaster.GetBool() ? 1 : 0;
        }
        state.depthTest = 1;
        GFXAPI::DrawScope draw;
        if (GFXAPI::drawScopeBegin(draw, m_slot.material, pass, GFXAPI::fbCurrent, state, timestep)) {
            ShaderProgram* program = draw.program;
            shaderSetUniformValue(program, "materialIndex", UniformInt, &m_materialIndex, sizeof m_materialIndex);
            const int32_t tags = componentTagsMask(*this);
            shaderSetUniformValue(program, "componentTags", UniformInt, &tags, sizeof tags);
            {
                GLDebugGroup group(fmt::format("particlerendererribbonfx:{0} from {1}", name, found.output->name));
                BufferBindings bindings = bufferBindingsStandard();
                bufferBindingsAddParticles(bindings, found.container->Buffers());
                const int32_t derived = 1;
                shaderSetUniformValue(program, "gUseDerivedNormal", UniformInt, &derived, sizeof derived);
                RibbonRenderParams params;
                params.segments = m_segments;
                params.particleOffset = int32_t(offset);
                // The same modulo that Snapshot used to choose the slot it last wrote.
                params.newestSlot = m_clock.samples % m_segments;
                params.totalCapacity = m_totalCapacity;
                params.thickness = m_thickness.value[0];
                params.lightCount = int32_t(deferredLightList.size());
                params.materialIndex = m_materialIndex;
                params.progress = ribbonClockProgress(m_clock, m_samplingTime.value[0]);
                params.strips = m_strips.GetBool() ? 1 : 0;
                const TransformParams transform = transformParamsMake(model, camera);
                bindings["RibbonStatesData"] = GFXAPI::bindingFromBuffer(m_states);
                bindings["RibbonPositionsData"] = GFXAPI::bindingFromBuffer(m_positions);
                bindings["RibbonRenderParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
                bindings["TransformParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &transform, sizeof transform,
                                                     0};
                GFXAPI::bindUniformBlocks(program, bindings);
                deferredBindMaterialTextures(*program);
                deferredBindLightSamplers(*program);
                const bool strips = m_strips.GetBool();
                if (strips) {
                    m_lastInstances = ribbonDrawInstances(capacity, true);
                    // Two vertices per point, with one strip instance per particle.
                    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, GLsizei(2 * m_segments), GLsizei(m_lastInstances));
                    ++m_drawCount;
                } else if (m_indexCount > 0) {
                    m_lastInstances = ribbonDrawInstances(capacity, false);
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices->glName);
                    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(m_indexCount), GL_UNSIGNED_INT, nullptr,
                                            GLsizei(m_lastInstances));
                    ++m_drawCount;
                }
            }
            GFXAPI::drawScopeEnd(draw);
        }
        // Advances even if the draw scope failed to begin, so later containers keep their offsets.
        offset += capacity;
    }
}
