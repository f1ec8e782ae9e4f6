/*
 * Implements a generator that scatters instances over the objects of the component linked to its
 * "fx_ent" pin. Update queues one pass whose dependency on that source's Geometry pass makes
 * Generate run after the transformed buffers are filled. Generate packs a 32-byte parameter block
 * and resizes the instance set. When the source has object ids, a valid program exists and the
 * shared transformed-geometry bindings can be added, it dispatches the compute program. The linked
 * modifiers then run in every case.
 */
#include "components/instancing/instancinggeometryfx.h"

#include "components/instancing/instancing_sources.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

#include <fmt/format.h>

#include <cstring>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 31;
constexpr const char* kProgramFile = "shaders/instancing/geometry_instancing.comp";

ShaderProgram* g_program = nullptr;

}  // namespace

EngineComponent* instancinggeometryfx::create(const std::string& name)
{
    return new instancinggeometryfx(name);
}

instancinggeometryfx::instancinggeometryfx(const std::string& name) : InstanceGeneratorComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterInt(&m_replicas, "replicas", 1000);
    CvarTreeRegisterVec3(&m_scale, "Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_surfaceDistance, "surface distance", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&m_seed, "seed", 50.0f, 0.0f, 100.0f);
    EndParameters();
    // The saved count as it is, within what the driver can hold.
    CreateInstances(instanceCountWithin(instanceParameterInt(m_replicas.value[0]), instanceBuffersDriverMaxCount()));
    AddModifierInput();
    m_sourceInput = AddInput("fx_ent", {PinType::Component}, false);
    AddInstanceOutput();
    instanceGeneratorProgramEnsure(g_program, kProgramFile);
}

EngineComponent* instancinggeometryfx::Source() const
{
    // Only the first connection is used as the source.
    if (m_sourceInput->connections.empty())
        return nullptr;
    return FindComponentByPinId(m_sourceInput->connections.front());
}

void instancinggeometryfx::Update(RenderList& renderList, const Timestep&)
{
    PassEntry entry{[this](Camera*, const Timestep& timestep) { Generate(timestep); }, this, {}};
    // After the source's Geometry pass, which fills the transformed buffers.
    if (EngineComponent* source = Source())
        entry.dependencies.push_back({source, Renderer::Geometry});
    renderList.functions.push_back(std::move(entry));
}

void instancinggeometryfx::Generate(const Timestep& timestep)
{
    EngineComponent* source = Source();
    // Block layout: seed at 0, first object id at 4, object count at 8, surface distance at 12,
    // scale xyz at 16 to 27; bytes 28 to 31 stay zero from the memset.
    uint8_t* block = m_last.block;
    std::memset(block, 0, kBlockSize);
    // The seed is truncated toward zero, so 50.7 becomes 50.
    const int32_t seed = CvarToInt(m_seed.value[0], INT32_MIN, INT32_MAX, 0);
    const Vec3 scale = m_scale.GetVec3();
    const float xyz[3] = {scale.x, scale.y, scale.z};
    std::memcpy(block, &seed, 4);
    std::memcpy(block + 12, &m_surfaceDistance.value[0], 4);
    std::memcpy(block + 16, xyz, sizeof xyz);

    const std::string label = fmt::format("Instancing:Geometry: {0}", name);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, label.c_str());
    const int64_t replicas = instanceParameterInt(m_replicas.value[0]);
    instanceBuffersResize(m_instances, instanceCountWithin(replicas, kInstanceMaxCount));
    // The program sets the count the renderers draw.
    instanceBuffersUploadParams(m_instances, 0);

    // Reset first, so an early skip of the dispatch still reports 0 groups.
    m_last.groups = 0;
    const std::vector<int32_t> ids = source ? source->GetObjectIds() : std::vector<int32_t>{};
    if (!ids.empty()) {
        // The first id in the list and the list's length are handed to the program.
        const uint32_t first = uint32_t(ids.front());
        const uint32_t count = uint32_t(ids.size());
        std::memcpy(block + 4, &first, 4);
        std::memcpy(block + 8, &count, 4);
        BufferBindings bindings = bufferBindingsStandard();
        // Without the shared transformed geometry there is nothing to sample.
        if (g_program && g_program->error == 0 && instancingAddTransformedBindings(bindings)) {
            glUseProgram(GLuint(g_program->glProgram));
            currentShaderProgram = g_program;
            shaderBindGlobalResources(g_program, timestep);
            bufferBindingsAddInstances(bindings, m_instances);
            bindings["InstancingGeneratorParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, block, kBlockSize, 0};
            GFXAPI::bindUniformBlocks(g_program, bindings);
            // One group per 64 instances, rounded up: 1000 instances give 16 groups.
            m_last.groups = (m_instances->count + 63) / 64;
            glDispatchCompute(m_last.groups, 1, 1);
            glMemoryBarrier(GL_ALL_BARRIER_BITS);
        }
    }
    // Modifiers run even when nothing was dispatched.
    RunModifiers(timestep);
    glPopDebugGroup();
}
