/*
 * Implements a generator that lays out a grid of columns by rows of instances in one axis plane.
 * Up to five image resources (colour, scale, rotation, displacement, mask) steer the instances,
 * and a slot without a usable image falls back to a white or a 1x1 texture. Update queues a pass
 * with no dependencies. Generate resolves the textures and packs a 224-byte block that it keeps in
 * m_last. It resizes the instance set to the grid, binds block and samplers and dispatches the
 * compute program when the program is valid. The linked modifiers then run.
 */
#include "components/instancing/instancingimagefx.h"

#include "components/scene/vertex_modifier.h"
#include "engine/api/binding.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 33;
constexpr const char* kProgramFile = "shaders/instancing/image_instancing.comp";
// Enum lists end with nullptr; the chosen index is written into the block as an int.
constexpr const char* const kPlanes[] = {"YZ", "XZ", "XY", nullptr};
constexpr const char* const kSampling[] = {"Luminance", "Color", nullptr};
constexpr const char* const kPatterns[] = {"Uniform Grid", "Even-Odd Offset Grid", nullptr};

// Made together by the first factory call, kept for the process.
ShaderProgram* g_program = nullptr;
// 1x1 RGBA8 texture bound for rotation and displacement slots without an image.
GFXAPI::Texture* g_dummyBlack = nullptr;

// Slot order is shared by kSamplers, kRecordOffsets, the images array in Generate and
// Generation::textures.
enum ImageSlot { SlotColor, SlotScale, SlotRotation, SlotDisplacement, SlotMask, SlotCount };
constexpr const char* kSamplers[SlotCount] = {"sColorImage", "sScaleImage", "sRotationImage",
                                              "sDisplacementImage", "sMaskImage"};
// Each slot owns a 16-byte record: from-file flag, clip01, remapFrom, remapTo. Displacement sits
// at 176, before rotation at 192, so the block order differs from the slot order; the mask record
// ends at 224, the block size.
constexpr size_t kRecordOffsets[SlotCount] = {144, 160, 192, 176, 208};

// Bounds one axis to 1 through kInstanceMaxCount; a zero or negative value gives 1.
uint32_t axisCount(float value)
{
    const int64_t count = instanceParameterInt(value);
    if (count < 1)
        return 1;
    return count > int64_t(kInstanceMaxCount) ? kInstanceMaxCount : uint32_t(count);
}

}  // namespace

ImageInstancingGrid imageInstancingGrid(float x, float y)
{
    ImageInstancingGrid grid{axisCount(x), axisCount(y)};
    // Fewer rows when the product would pass what a set holds.
    if (uint64_t(grid.columns) * grid.rows > kInstanceMaxCount)
        grid.rows = std::max(1u, kInstanceMaxCount / grid.columns);
    return grid;
}

EngineComponent* instancingimagefx::create(const std::string& name)
{
    return new instancingimagefx(name);
}

instancingimagefx::instancingimagefx(const std::string& name) : InstanceGeneratorComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterEnum(&m_plane, "Plane", kPlanes, 2);
    CvarTreeRegisterResource(&m_scaleImage, "Scale Image", "", PinType::Texture);
    CvarTreeRegisterEnum(&m_scaleSampling, "Scale Sampling", kSampling, 0);
    CvarTreeRegisterResource(&m_rotationImage, "Rotation Image", "", PinType::Texture);
    CvarTreeRegisterEnum(&m_rotationSampling, "Rotation Sampling", kSampling, 0);
    CvarTreeRegisterBool(&m_alignRotation, "Align Rotation To Image", 1.0f);
    CvarTreeRegisterResource(&m_colorImage, "Color Image", "", PinType::Texture);
    CvarTreeRegisterEnum(&m_colorSampling, "Color Sampling", kSampling, 0);
    CvarTreeRegisterFloat(&m_colorFactor, "Color Factor", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterResource(&m_displacementImage, "Displacement Image", "", PinType::Texture);
    CvarTreeRegisterEnum(&m_displacementSampling, "Displacement Sampling", kSampling, 0);
    CvarTreeRegisterResource(&m_maskImage, "Mask Image", "", PinType::Texture);
    CvarTreeRegisterEnum(&m_gridPattern, "Grid Pattern", kPatterns, 0);
    CvarTreeRegisterVec2(&m_dimensions, "Dimmensions", {0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_baseScale, "Base Scale", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_scaleFactor, "Scale Factor", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_baseRotation, "Base Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotationFactor, "Rotation Factor", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_displacementFactor, "Displacement Factor", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec2(&m_replicas, "Replicas", {1.0f, 1.0f});
    // Only these factor and base values can be keyframed.
    for (Cvar* keyed : {&m_colorFactor, &m_scaleFactor, &m_displacementFactor, &m_rotationFactor, &m_baseScale,
                        &m_baseRotation})
        keyed->keyframable = 1;
    // Colour takes no remap controls; the other four images do.
    for (Cvar* remapped : {&m_scaleImage, &m_rotationImage, &m_displacementImage, &m_maskImage})
        remapped->showTextureRemap = 1;
    EndParameters();

    // Initial size only; Generate resizes to columns times rows each step.
    CreateInstances(32);
    NotifyOnlyFor(AddModifierInput());
    AddInstanceOutput();

    // The program and the dummy texture are made once, by the first instance whose construction
    // finds no program.
    if (!g_program) {
        instanceGeneratorProgramEnsure(g_program, kProgramFile);
        g_dummyBlack = GFXAPI::txtCreate("DummyBlack", GFXAPI::TEXTURE_2D, 1, 1, GFXAPI::RGBA8);
    }
}

void instancingimagefx::Update(RenderList& renderList, const Timestep&)
{
    // No dependencies: the images come from stored resources, not from another component's pass.
    renderList.functions.push_back(
        PassEntry{[this](Camera*, const Timestep& timestep) { Generate(timestep); }, this, {}});
}

void instancingimagefx::Generate(const Timestep& timestep)
{
    const std::string label = fmt::format("Instancing:Image: {0}", name);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, label.c_str());
    ProfileScope scope(fmt::format("Instancing:Image:{0}", name).c_str());

    Cvar* images[SlotCount] = {&m_colorImage, &m_scaleImage, &m_rotationImage, &m_displacementImage, &m_maskImage};
    const GFXAPI::Texture* textures[SlotCount] = {};
    // A name with no stored texture record, or a record with no object, leaves the slot to the
    // fallback below.
    for (int slot = 0; slot < SlotCount; ++slot) {
        ResourceHead* found = images[slot]->text.empty()
                                  ? nullptr
                                  : ResourceManagerStorage::get_by_name_type(images[slot]->text, PinType::Texture);
        if (found)
            textures[slot] = static_cast<const GFXAPI::Texture*>(static_cast<ResourceRecord*>(found)->object);
        if (!textures[slot]) {
            // Colour, scale and mask fall back to the white texture; rotation and displacement
            // fall back to the 1x1 texture.
            const bool white = slot == SlotColor || slot == SlotScale || slot == SlotMask;
            textures[slot] = white ? GFXAPI::txtGetFallbackWhite() : g_dummyBlack;
        }
    }

    uint8_t* block = m_last.block;
    // Offsets not written below (0, 16, 132 to 143, the fourth float of each vec3 row) stay zero,
    // not stale from the last step.
    std::memset(block, 0, kBlockSize);
    auto putInt = [block](size_t offset, int32_t value) { std::memcpy(block + offset, &value, sizeof value); };
    auto putFloat = [block](size_t offset, float value) { std::memcpy(block + offset, &value, sizeof value); };
    // Each vec3 row is 16 bytes apart, with its fourth float left at zero.
    auto putVec3 = [&](size_t offset, const Vec3& v, float divisor) {
        putFloat(offset, v.x / divisor);
        putFloat(offset + 4, v.y / divisor);
        putFloat(offset + 8, v.z / divisor);
    };
    // Example: "Replicas" 10, 20 gives a 10 by 20 grid, so 200 instances.
    const ImageInstancingGrid grid = imageInstancingGrid(m_replicas.value[0], m_replicas.value[1]);
    putInt(4, vertexModifierChoice(m_scaleSampling));
    putInt(8, vertexModifierChoice(m_rotationSampling));
    putInt(12, vertexModifierChoice(m_colorSampling));
    putInt(20, vertexModifierChoice(m_plane));
    putInt(24, vertexModifierChoice(m_gridPattern));
    putInt(28, vertexModifierFlag(m_alignRotation));
    putFloat(32, m_dimensions.value[0]);
    putFloat(36, m_dimensions.value[1]);
    putInt(40, int32_t(grid.columns));
    putInt(44, int32_t(grid.rows));
    putVec3(48, m_baseScale.GetVec3(), 1.0f);
    putVec3(64, m_scaleFactor.GetVec3(), 1.0f);
    putVec3(80, m_displacementFactor.GetVec3(), 1.0f);
    // Rotations are divided by 180, so the program gets half-turns: 90 degrees becomes 0.5.
    putVec3(96, m_baseRotation.GetVec3(), 180.0f);
    putVec3(112, m_rotationFactor.GetVec3(), 180.0f);
    putFloat(128, m_colorFactor.value[0]);
    for (int slot = 0; slot < SlotCount; ++slot) {
        const size_t at = kRecordOffsets[slot];
        // Flag is 1 only for a texture whose fromFile is set; the rest of the record copies that
        // slot's remap settings.
        putInt(at, textures[slot] && textures[slot]->fromFile ? 1 : 0);
        putInt(at + 4, images[slot]->clip01);
        putFloat(at + 8, images[slot]->remapFrom);
        putFloat(at + 12, images[slot]->remapTo);
        // Kept so callers can see which texture each slot was bound to.
        m_last.textures[slot] = textures[slot];
    }

    // Cannot overflow: imageInstancingGrid keeps the product within kInstanceMaxCount.
    const uint32_t count = grid.columns * grid.rows;
    instanceBuffersResize(m_instances, count);
    // The program sets the count the renderers draw.
    instanceBuffersUploadParams(m_instances, 0);

    m_last.groups = 0;
    if (g_program && g_program->error == 0) {
        glUseProgram(GLuint(g_program->glProgram));
        currentShaderProgram = g_program;
        shaderBindGlobalResources(g_program, timestep);
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddInstances(bindings, m_instances);
        bindings["InstancingGeneratorParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, block, kBlockSize, 0};
        GFXAPI::TextureBindings samplers;
        // Every sampler gets a texture, since each slot was resolved or given a fallback above.
        for (int slot = 0; slot < SlotCount; ++slot)
            samplers[kSamplers[slot]] =
                GFXAPI::TextureBinding::initSampled(textures[slot], GFXAPI::kSamplerLinearClamp);
        GFXAPI::bindUniformBlocks(g_program, bindings);
        GFXAPI::bindTextures(g_program, samplers);
        // One group per 64 instances, rounded up: 200 instances give 4 groups.
        m_last.groups = (m_instances->count + 63) / 64;
        glDispatchCompute(m_last.groups, 1, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }

    RunModifiers(timestep);
    glPopDebugGroup();
}
