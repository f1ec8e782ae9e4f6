/*
 * Manages a GPU particle pool: three storage buffers of 16, 16 and 4 bytes per slot, and a
 * lifecycle compute program. The code of linked emitters and modifiers is injected into that
 * program through shader defines. Update only stores the frame's timestep and clears the ran flag;
 * the work happens in UpdateForRendering, which renderers call, so at most one dispatch runs per
 * frame. A change to the modifier links starts a countdown, and the program is rebuilt when it
 * reaches zero. Resizing replaces the buffers with dead slots and falls back to an empty 64-slot
 * pool when the driver refuses.
 */
#include "components/particles/particlecontainerfx.h"

#include "components/particles/particle_injection.h"
#include "components/particles/particleemittergeometryfx.h"
#include "components/scene/mesh_draw.h"
#include "engine/api/buffer.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/shader_reload.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "renderer/buffer_bindings.h"
#include "renderer/raytrace_shared.h"
#include "scene/global_resources.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 11;
constexpr const char* kLifecycleSource = "shaders/particles/particle_buffer_lifecycle.comp";
constexpr uint64_t kElementBytes = 16;
constexpr uint64_t kPrefixBytes = 4;

uint64_t maxStorageBlockBytes()
{
    // A query that fails or reports nothing yields 0, which makes every size exceed the limit in
    // AllocateBuffers.
    GLint64 value = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
    return value > 0 ? uint64_t(value) : 0;
}

// Zero is a dead slot (see particle_common.glsl).
void clearToDead(GFXAPI::Buffer* buffer)
{
    if (buffer && buffer->glName)
        glClearNamedBufferData(buffer->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
}

// The shared transformed geometry is read only by the geometry emitter's
// snippet: the frame's buffers while renderers transform into them (a ray
// tracer or a voxelizer in the project); otherwise zeroed stand-ins keep
// every block bound and their location words say "nothing written".
void bindTransformedGeometry(BufferBindings& bindings)
{
    RaytraceSharedState* shared = raytraceCurrentShared;
    // The shared state's buffers are added first, so the fallback below fills only the names still
    // missing.
    if (shared)
        bufferBindingsAddTransformed(bindings, *shared);
    // Created once on first use and shared by every container.
    static GFXAPI::Buffer* empty = GFXAPI::bufCreateZeroed("ParticleEmptyTransformedGeometry", 16);
    for (const char* name : {"TransformedDataGeometryBuffer", "TransformedDataGeometryBuffer1",
                             "TransformedDataGeometryBuffer2", "TransformedDataIndexBuffer", "TransformedDataFacesBuffer",
                             "TransformedDataLocationBuffer"}) {
        if (bindings.find(name) == bindings.end())
            bindings[name] = GFXAPI::bindingFromBuffer(empty);
    }
}

}  // namespace

// ---- Sizes ----

int32_t particleCapacityFrom(double value)
{
    return CvarToInt(value, 0, kParticleCapacityMax, 0);
}

uint64_t particleBufferSlots(int32_t capacity)
{
    // An empty pool still gets 64-slot buffers, so no buffer is ever zero-sized.
    return capacity > 0 ? uint64_t(capacity) : 64u;
}

uint32_t particleWorkGroups(int32_t capacity)
{
    // For example, capacity 30000 gives 468 groups covering 29952 slots, and capacity 100 gives 1
    // group, leaving 36 slots idle.
    return capacity > 0 ? uint32_t(capacity) / 64u : 0u;
}

BufferBindings& bufferBindingsAddParticles(BufferBindings& bindings, const ParticleBufferSet& buffers)
{
    if (buffers.positions)
        bindings["ParticlePositionsData"] = GFXAPI::bindingFromBuffer(buffers.positions);
    if (buffers.states)
        bindings["ParticleStatesData"] = GFXAPI::bindingFromBuffer(buffers.states);
    if (buffers.prefixSum)
        bindings["ParticlePrefixSumData"] = GFXAPI::bindingFromBuffer(buffers.prefixSum);
    return bindings;
}

ParticleContainerOutput* particleContainerOutputOfLink(int32_t outputPinId)
{
    const OutputPin* pin = FindOutputPin(outputPinId);
    // Both the pin's type and the payload's own tag must say Particles before the payload is cast.
    if (!pin || pin->type != PinType::Particles || !pin->payload)
        return nullptr;
    if (PayloadPinType(pin->payload) != PinType::Particles)
        return nullptr;
    return static_cast<ParticleContainerOutput*>(pin->payload);
}

particlecontainerfx* particleContainerOfLink(int32_t outputPinId)
{
    ParticleContainerOutput* output = particleContainerOutputOfLink(outputPinId);
    return output ? output->container : nullptr;
}

// ---- Component ----

EngineComponent* particlecontainerfx::create(const std::string& name)
{
    return new particlecontainerfx(name);
}

particlecontainerfx::particlecontainerfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    m_program = shaderBuildProgramComputeFromFile(kLifecycleSource, ShaderDefines{});
    // The pool is made before "max particles" is registered, so the parameter's default is the
    // capacity actually obtained, which is 0 if the driver refused 30000.
    AllocateBuffers(30000);
    CvarTreeRegisterInt(&m_maxParticles, "max particles", m_buffers.capacity);
    CvarTreeRegisterFloat(&m_maxLifetime, "max lifetime", 10.0f, 0.0f, 1000.0f);
    // Pops the branch made current above, after both parameters are in it.
    CvarTreePopBranch();
    m_parameterNode->owner = this;
    m_modifierInput = AddInput("modifier", {PinType::ParticleModifier}, true);
    m_particlesOutput = AddOutput("particles", PinType::Particles);
    m_output.name = fmt::format("{0}/internal/output", name);
    m_output.container = this;
    m_particlesOutput->payload = &m_output;
}

particlecontainerfx::~particlecontainerfx()
{
    GFXAPI::bufDestroy(m_buffers.positions);
    GFXAPI::bufDestroy(m_buffers.states);
    GFXAPI::bufDestroy(m_buffers.prefixSum);
    if (m_program) {
        // Clears the global current program so that it cannot point at the released one.
        if (currentShaderProgram == m_program)
            currentShaderProgram = nullptr;
        shaderProgramRelease(m_program);
    }
}

void particlecontainerfx::AllocateBuffers(int32_t count)
{
    // The old buffers are destroyed first, and any particles in them are lost.
    GFXAPI::bufDestroy(m_buffers.positions);
    GFXAPI::bufDestroy(m_buffers.states);
    GFXAPI::bufDestroy(m_buffers.prefixSum);
    m_buffers = ParticleBufferSet{};

    int32_t capacity = std::clamp(count, 0, kParticleCapacityMax);
    const uint64_t limit = maxStorageBlockBytes();
    // For example, 30000 slots need 480000 bytes per 16-byte-per-slot buffer. A pool past the
    // driver's storage-block limit becomes an empty one.
    if (particleBufferSlots(capacity) * kElementBytes > limit) {
        LOG_ERROR("Particle container <%s>: %d particles need %llu bytes a buffer, the driver binds at most %llu",
                  name.c_str(), capacity, (unsigned long long)(particleBufferSlots(capacity) * kElementBytes),
                  (unsigned long long)limit);
        capacity = 0;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t slots = particleBufferSlots(capacity);
        // Drains earlier GL errors so that the check below sees only errors from these allocations
        // and clears.
        while (glGetError() != GL_NO_ERROR) {
        }
        m_buffers.positions = GFXAPI::bufCreateStorage("ParticlePositions", slots * kElementBytes);
        m_buffers.states = GFXAPI::bufCreateStorage("ParticleStates", slots * kElementBytes);
        m_buffers.prefixSum = GFXAPI::bufCreateStorage("ParticlePrefixSum", slots * kPrefixBytes);
        clearToDead(m_buffers.positions);
        clearToDead(m_buffers.states);
        clearToDead(m_buffers.prefixSum);
        const GLenum error = glGetError();
        // Only an out-of-memory error triggers a retry, and only once: the second attempt has
        // capacity 0 and always returns.
        if (error != GL_OUT_OF_MEMORY || capacity == 0) {
            m_buffers.capacity = capacity;
            return;
        }
        LOG_ERROR("Particle container <%s>: the driver could not allocate %d particles", name.c_str(), capacity);
        GFXAPI::bufDestroy(m_buffers.positions);
        GFXAPI::bufDestroy(m_buffers.states);
        GFXAPI::bufDestroy(m_buffers.prefixSum);
        m_buffers = ParticleBufferSet{};
        capacity = 0;
    }
}

void particlecontainerfx::OnConfigurationLoaded()
{
    // The loaded "max particles" sizes the pool. A countdown of 1 rebuilds the injected program at
    // the first lifecycle step.
    AllocateBuffers(particleCapacityFrom(m_maxParticles.value[0]));
    m_rebuildCountdown = 1;
}

void particlecontainerfx::Update(RenderList&, const Timestep& timestep)
{
    m_timestep = timestep;
    // Only records the time; the dispatch waits for a renderer's call to UpdateForRendering.
    m_ranThisFrame = false;
}

void particlecontainerfx::OnParameterChanged(Cvar* parameter)
{
    if (parameter != &m_maxParticles)
        return;
    // A negative count becomes 0 in the parameter; a count past what a pool
    // holds stays as typed and is cut only where the pool is made.
    if (m_maxParticles.value[0] < 0.0f)
        m_maxParticles.value[0] = 0.0f;
    AllocateBuffers(particleCapacityFrom(m_maxParticles.value[0]));
    // Tells whatever is linked to "particles" that the pool has changed.
    NotifyInputChanged(m_particlesOutput->id);
}

void particlecontainerfx::OnInputChanged(int32_t pinId)
{
    if (pinId != m_modifierInput->id)
        return;
    NotifyInputChanged(m_particlesOutput->id);
    EventLog::AddLog("%s", "Rebuild program initiated\n");
    // The rebuild runs at the 50th later lifecycle step. Each further link change restarts the
    // count, so a burst of edits leads to one rebuild.
    m_rebuildCountdown = 50;
}

void particlecontainerfx::RebuildInjection()
{
    // The list is refilled by particleModifierBlocksFrom, so buffers from removed links are
    // dropped first.
    m_modifierBuffers.clear();
    EventLog::AddLog("%s", "Rebuild shader. Inject particle modifiers\n");
    const ParticleModifierBlocks blocks =
        particleModifierBlocksFrom(particleInjectionsOf(m_modifierInput), m_modifierBuffers);
    // Without a program, the buffers are still collected, but no defines are set.
    if (!m_program)
        return;
    m_program->defines["INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK"] = blocks.params;
    m_program->defines["INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK"] = blocks.transform;
    // UpdateForRendering dispatches only while the reloaded program's error is 0.
    shaderReloadProgram(m_program);
    LOG_INFO("current modifier block:<%s>", blocks.transform.c_str());
}

std::vector<particleemittergeometryfx*> particlecontainerfx::GeometryEmitters() const
{
    std::vector<particleemittergeometryfx*> emitters;
    for (int32_t link : m_modifierInput->connections) {
        // Only geometry emitters are collected; other modifier links are left out.
        if (auto* emitter = dynamic_cast<particleemittergeometryfx*>(FindComponentByPinId(link)))
            emitters.push_back(emitter);
    }
    return emitters;
}

void particlecontainerfx::Dispatch()
{
    // The surfaces of this frame, now that the sources' Geometry pass ran.
    for (particleemittergeometryfx* emitter : GeometryEmitters())
        emitter->RefreshSurfaces();

    // currentShaderProgram is kept in step with the GL binding, which the destructor relies on
    // when it releases the program.
    glUseProgram(GLuint(m_program->glProgram));
    currentShaderProgram = m_program;
    shaderBindGlobalResources(m_program, m_timestep);

    ParticleLifecycleParams params;
    params.timeStep = m_timestep.delta;
    params.maxLifetime = m_maxLifetime.value[0];
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddParticles(bindings, m_buffers);
    bufferBindingsAddVertexModifiers(bindings, m_modifierBuffers);
    bindTransformedGeometry(bindings);
    // The params struct lives on the stack and is read as CPU data by bindUniformBlocks below,
    // within its lifetime.
    bindings["ParticleLifecycleParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
    GFXAPI::bindUniformBlocks(m_program, bindings);

    const std::vector<const ModifierInjection*> records = particleInjectionsOf(m_modifierInput);
    // Each record with extra bindings has them bound using its index i among the records.
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i] && !records[i]->extraBindings.empty())
            GFXAPI::bindUniformBlocks(m_program, particleExtraBindings(*records[i], i));
    }

    m_lastGroups = particleWorkGroups(m_buffers.capacity);
    // A pool of fewer than 64 slots dispatches nothing, but the barrier and the count still
    // follow.
    if (m_lastGroups > 0)
        glDispatchCompute(m_lastGroups, 1, 1);
    // Makes the compute writes visible to the draws that read the buffers next.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    ++m_dispatchCount;
}

void particlecontainerfx::UpdateForRendering()
{
    // Update clears this flag each frame, so any later call in the same frame returns here.
    if (m_ranThisFrame)
        return;
    const std::string scopeName = fmt::format("ParticleContainerLifecycle:{0}", name);
    ProfileScope scope(scopeName.c_str(), true);
    GLDebugGroup group(scopeName);
    m_ranThisFrame = true;

    // The countdown advances only on steps that pass the guard, that is, in frames in which a
    // renderer draws the pool.
    if (m_rebuildCountdown > 0 && --m_rebuildCountdown == 0)
        RebuildInjection();
    // A missing or failed program leaves the particles unchanged for this frame.
    if (m_program && m_program->error == 0)
        Dispatch();
}
