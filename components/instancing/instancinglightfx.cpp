/*
 * Implements a generator that places instances as seen from the light of a shadow-map capture
 * linked on "fx_ent". It samples the light's first shadow depth texture and a mask, which is the
 * texture on "txt mask" if one is linked and the capture's own mask otherwise. Generate writes
 * count and settings into the GPU parameter buffer's CPU copy and resizes the instance set each
 * step. Only when the source is a capture with a light, and both textures exist, does it upload
 * the block and dispatch. It runs the modifiers only after reaching that point, so an early return
 * skips them.
 */
#include "components/instancing/instancinglightfx.h"

#include "components/instancing/instancing_sources.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "scene/global_resources.h"
#include "scene/light.h"

#include <glbinding/gl/gl.h>

#include <fmt/format.h>

#include <cstring>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 32;
// Type id of shadow-map capture components; any other source makes Generate stop before the
// dispatch.
constexpr int32_t kShadowCaptureTypeId = 7;
constexpr const char* kProgramFile = "shaders/instancing/light_instancing.comp";

ShaderProgram* g_program = nullptr;

// Copies the raw matrix floats in the order Matrix stores them.
void putMatrix(uint8_t* block, size_t offset, const Matrix& m)
{
    std::memcpy(block + offset, m.m, sizeof m.m);
}

void putInt(uint8_t* block, size_t offset, int32_t value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

void putFloat(uint8_t* block, size_t offset, float value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

}  // namespace

EngineComponent* instancinglightfx::create(const std::string& name)
{
    return new instancinglightfx(name);
}

instancinglightfx::instancinglightfx(const std::string& name) : InstanceGeneratorComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterInt(&m_replicas, "replicas", 1000);
    CvarTreeRegisterFloat(&m_surfaceDistance, "surface distance", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&m_seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_nearPlaneScale, "near plane scale", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&m_farPlaneScale, "far plane scale", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterBool(&m_modulateSize, "modulate size by mask", 1.0f);
    CvarTreeRegisterBool(&m_onlyOnEdge, "only on mask edge", 0.0f);
    EndParameters();

    // The buffer is named "instancinglightfx/<name>" and freed in the destructor.
    m_params = GFXAPI::bufCreate(fmt::format("{0}/{1}", "instancinglightfx", name), kBlockSize);
    CreateInstances(ReplicaCount());
    m_sourceInput = AddInput("fx_ent", {PinType::Component}, false);
    m_maskInput = AddInput("txt mask", {PinType::Texture}, false);
    AddModifierInput();
    AddInstanceOutput();
    instanceGeneratorProgramEnsure(g_program, kProgramFile);
}

instancinglightfx::~instancinglightfx()
{
    GFXAPI::bufDestroy(m_params);
}

void instancinglightfx::Update(RenderList& renderList, const Timestep&)
{
    renderList.functions.push_back(
        PassEntry{[this](Camera*, const Timestep& timestep) { Generate(timestep); }, this, {}});
}

uint32_t instancinglightfx::ReplicaCount()
{
    const int64_t requested = instanceParameterInt(m_replicas.value[0]);
    const uint32_t count = instanceCountWithin(requested, instanceBuffersDriverMaxCount());
    // Said once for each value asked for, not at every step.
    if (count < requested && requested != m_loweredFrom)
        LOG_WARNING("Instance count %.0f lowered to %u", double(requested), count);
    m_loweredFrom = count < requested ? requested : 0;
    return count;
}

void instancinglightfx::Generate(const Timestep& timestep)
{
    m_lastGroups = 0;
    EngineComponent* source =
        m_sourceInput->connections.empty() ? nullptr : FindComponentByPinId(m_sourceInput->connections.front());
    // The linked payload is used as a texture record only when its pin type is Texture.
    const void* maskPayload = FirstLinkPayload(m_maskInput);
    const GFXAPI::Texture* maskRecordTexture = nullptr;
    if (maskPayload && PayloadPinType(maskPayload) == PinType::Texture)
        maskRecordTexture = static_cast<const GFXAPI::Texture*>(static_cast<const ResourceRecord*>(maskPayload)->object);

    const uint32_t count = ReplicaCount();
    uint8_t* block = m_params->cpu;
    // Settings sit after the matrices: seed 204, count 208, surface distance 212, the two mask
    // flags 216 and 220, near and far plane scales 224 and 228.
    putInt(block, 204, CvarToInt(m_seed.value[0], INT32_MIN, INT32_MAX, 0));
    putInt(block, 208, int32_t(count));
    putFloat(block, 212, m_surfaceDistance.value[0]);
    putInt(block, 216, m_modulateSize.GetBool() ? 1 : 0);
    putInt(block, 220, m_onlyOnEdge.GetBool() ? 1 : 0);
    putFloat(block, 224, m_nearPlaneScale.value[0]);
    putFloat(block, 228, m_farPlaneScale.value[0]);
    instanceBuffersResize(m_instances, count);
    // Unlike the other generators, the instance count is uploaded here rather than left to the
    // program.
    instanceBuffersUploadParams(m_instances, int32_t(count));

    ShadowCaptureView capture;
    // Count and settings are already in the block by now, but nothing is uploaded or dispatched
    // unless the source is a capture with a light.
    if (!source || source->typeId != kShadowCaptureTypeId || !instancingReadShadowCapture(source, capture) ||
        !capture.light)
        return;
    Light& light = *capture.light;
    const GFXAPI::Framebuffer* shadow = light.shadowFramebuffers[0];
    const GFXAPI::Texture* depth = shadow ? shadow->attachments[0].texture : nullptr;
    // A texture on "txt mask" overrides the capture's own mask.
    const GFXAPI::Texture* mask = maskRecordTexture ? maskRecordTexture : capture.mask;

    // Projection at 0, optional directional matrix at 64, capture world matrix at 128, its m[3],
    // m[7], m[11] entries at 192 to 200.
    putMatrix(block, 0, light.projection);
    putMatrix(block, 128, capture.world);
    putFloat(block, 192, capture.world.m[3]);
    putFloat(block, 196, capture.world.m[7]);
    putFloat(block, 200, capture.world.m[11]);
    // For directional lights, offset 64 gets a matrix built from a translation of -0.5 in x and y
    // and a scale by ortho width, ortho height and far plane.
    if (light.lightType == LightType::Directional) {
        Matrix t = Matrix::Identity();
        t.m[3] = -0.5f;
        t.m[7] = -0.5f;
        Matrix s;
        s.m[0] = light.orthoWidth;
        s.m[5] = light.orthoHeight;
        s.m[10] = light.farPlane;
        s.m[15] = 1.0f;
        Matrix st;
        Matrix::Multiply(t, st, s);
        putMatrix(block, 64, st);
    }
    // Never sample a texture that is not there.
    if (!depth || !depth->glName || !mask || !mask->glName)
        return;
    // The block reaches the GPU only once both textures are known to exist.
    glNamedBufferSubData(m_params->glName, 0, kBlockSize, block);

    if (g_program && g_program->error == 0) {
        glUseProgram(GLuint(g_program->glProgram));
        currentShaderProgram = g_program;
        shaderBindGlobalResources(g_program, timestep);
        BufferBindings bindings = bufferBindingsStandard();
        // Its result is ignored: the dispatch goes ahead with or without the shared transformed
        // geometry.
        instancingAddTransformedBindings(bindings);
        bufferBindingsAddInstances(bindings, m_instances);
        bindings["InstancingGeneratorParamsBuffer"] = GFXAPI::bindingFromBuffer(m_params);
        GFXAPI::TextureBindings samplers;
        samplers["sDepth"] = GFXAPI::TextureBinding::initSampled(depth, GFXAPI::kSamplerLinearClamp);
        samplers["sMask"] = GFXAPI::TextureBinding::initSampled(mask, GFXAPI::kSamplerLinearClamp);
        GFXAPI::bindUniformBlocks(g_program, bindings);
        GFXAPI::bindTextures(g_program, samplers);
        // One group per 64 instances, rounded up: 1000 give 16.
        m_lastGroups = (count + 63) / 64;
        glDispatchCompute(m_lastGroups, 1, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    RunModifiers(timestep);
}
