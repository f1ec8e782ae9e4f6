/*
 * Builds the frame's material table and turns it into GPU data. At frame start the table is reset.
 * Each drawing slot is resolved (materialResolveForObject) and appended (materialTableAppend),
 * which returns the record index the draw uses. materialTableUpload then rebuilds the deduplicated
 * texture list from the records and writes their 96-byte GPU elements into the
 * "MaterialProperties" buffer. After the upload, deferredBindMaterialTextures binds that list,
 * materialProgramForRecord may swap in an untextured program variant, and materialSetRecordUniform
 * sends one record as a uniform. All three read state that only the upload sets: the list and
 * g_uploadedCount.
 */
#include "renderer/material_table.h"

#include "engine/api/buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/uniform_grammar.h"
#include "graph/cvar.h"
#include "renderer/deferred_programs.h"
#include "renderer/material_override.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>

using namespace gl;

// Starts at -1 so that the first append finds no reset yet and performs one.
int32_t materialTableCount = -1;
MaterialRecord materialTable[kMaterialTableSize];

namespace {

constexpr int32_t kMaterialResourceKind = 17;
constexpr int32_t kTextureResourceKind = 15;

// Cleared by materialTableReset, so the table-full warning appears at most once per frame.
bool g_fullWarned = false;
// Records in the "MaterialProperties" buffer since the last upload.
int32_t g_uploadedCount = 0;

// The list keeps insertion order. The map gives each (texture, sRGB) pair its list position, so a
// texture sampled both as sRGB and linear gets two entries.
std::vector<MaterialTextureEntry> g_textures;
std::map<MaterialTextureEntry, int32_t> g_textureIndices;

// An empty name returns null without a lookup, and an unknown name also returns null.
GFXAPI::Texture* textureNamed(const std::string& name)
{
    if (name.empty())
        return nullptr;
    auto* record = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(name, kTextureResourceKind));
    return record ? static_cast<GFXAPI::Texture*>(record->object) : nullptr;
}

// Values above 0.5 count as on: 0.6 gives 1, 0.5 gives 0.
uint8_t switchOf(const Cvar& cvar)
{
    return cvar.value[0] > 0.5f ? 1 : 0;
}

bool hasSRGBView(const GFXAPI::Texture* texture)
{
    return texture && texture->srgbView != 0;
}

void addTexture(GFXAPI::Texture* texture, bool srgb)
{
    if (!texture)
        return;
    const MaterialTextureEntry entry{texture, srgb};
    // emplace fails for a pair already listed, so only new pairs are pushed. The index is the size
    // before the push; for example, the third distinct pair gets 2.
    if (g_textureIndices.emplace(entry, int32_t(g_textures.size())).second)
        g_textures.push_back(entry);
}

}  // namespace

void materialTableReset()
{
    materialTableCount = 1;
    // Record 0 is a default-constructed record. It is also the fallback index that a full table
    // hands out.
    materialTable[0] = MaterialRecord{};
    g_fullWarned = false;
}

// Example: after a reset the count is 1; the first append writes slot 1, returns 1 and leaves the
// count at 2. Once the count reaches 512, every append returns 0 and stores nothing.
int32_t materialTableAppend(const MaterialRecord& record)
{
    // Covers the first call ever (count -1) as well as a count of 0.
    if (materialTableCount < 1)
        materialTableReset();
    if (materialTableCount >= kMaterialTableSize) {
        if (!g_fullWarned) {
            LOG_WARNING("Material table full (%d records), further materials use record 0", kMaterialTableSize);
            g_fullWarned = true;
        }
        return 0;
    }
    materialTable[materialTableCount] = record;
    return materialTableCount++;
}

// Colours and factors come from a linked material node when that node overrides properties.
// Texture names come from the node when it overrides textures. Each choice is made independently.
// Switches, mapping mode, triplanar scale, bias and accumulation always come from the slot's own
// parameters.
void materialResolveForObject(const MaterialOverrideParams& params, MaterialRecord& out)
{
    const MaterialOverrideParams* values = &params;
    const MaterialOverrideParams* textures = &params;
    // Only a non-empty name is looked up. If no node exists, or the node has no parameters, the
    // slot's own values remain in use.
    if (!params.materialOverride.text.empty()) {
        // Every resource of this kind is a material node's record.
        auto* node = static_cast<MaterialResourceRecord*>(
            ResourceManagerStorage::get_by_name_type(params.materialOverride.text, kMaterialResourceKind));
        if (node && node->overrideParams) {
            if (node->overrideProperties)
                values = node->overrideParams;
            if (node->overrideTextures)
                textures = node->overrideParams;
        }
    }

    // Only three components are copied, so the colours' alpha is not used.
    for (int i = 0; i < 3; ++i) {
        out.diffuse[i] = values->diffuse.value[i];
        out.emissive[i] = values->emissive.value[i];
    }
    out.transparency = values->transparency.value[0];
    out.roughness = values->roughness.value[0];
    out.metalness = values->metalness.value[0];
    out.normalFactor = values->normalFactor.value[0];
    out.emissiveFactor = values->emissiveFactor.value[0];

    out.reflective = switchOf(params.reflective);
    out.ssr = switchOf(params.ssr);
    out.doublesided = switchOf(params.doublesided);
    out.flat = switchOf(params.flat);
    out.visible = switchOf(params.visible);
    out.terminateRaytracing = switchOf(params.terminateRaytracing);
    // Truncated as it stands; only 1 is "TriPlanar". Out of the 32-bit range
    // it saturates rather than convert undefinedly.
    out.mappingMode = CvarToInt(params.textureMappingMode.value[0], std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), 0);
    for (int i = 0; i < 3; ++i)
        out.triplanarScale[i] = params.triplanarScale.value[i];
    out.shadowmapBias = params.shadowmapBias.value[0];
    out.temporalAccumulation = params.temporalAccumulation.value[0];

    // The albedo is cleared first, so it ends up null when its name is empty or unknown. The
    // normal and metallic-roughness textures get the lookup result directly.
    out.albedoTexture = nullptr;
    out.normalTexture = nullptr;
    out.metallicRoughnessTexture = nullptr;
    if (GFXAPI::Texture* albedo = textureNamed(textures->albedoTexture.text)) {
        // The list and GPU conversion choose the sRGB entry only when srgbView is nonzero, so the
        // albedo's sRGB view is requested before the texture is stored.
        GFXAPI::txtGetSRGBView(albedo);
        out.albedoTexture = albedo;
    }
    if (GFXAPI::Texture* emissive = textureNamed(textures->emissiveTexture.text))
        out.emissiveTexture = emissive;
    out.normalTexture = textureNamed(textures->normalTexture.text);
    out.metallicRoughnessTexture = textureNamed(textures->metallicRoughnessTexture.text);
}

// ---- Texture list ----

const std::vector<MaterialTextureEntry>& materialTextureList()
{
    return g_textures;
}

// The lookup needs the same (texture, sRGB) pair that the upload listed. A texture listed only as
// linear returns -1 when asked for sRGB, and a null or unlisted texture also returns -1.
int32_t materialTextureIndex(const GFXAPI::Texture* texture, bool srgb)
{
    if (!texture)
        return -1;
    auto it = g_textureIndices.find(MaterialTextureEntry{const_cast<GFXAPI::Texture*>(texture), srgb});
    return it == g_textureIndices.end() ? -1 : it->second;
}

MaterialPropertiesGPU materialPropertiesGPUMake(const MaterialRecord& record)
{
    MaterialPropertiesGPU gpu;
    // Zeroing first leaves the unused words and any padding at zero in the uploaded buffer.
    std::memset(&gpu, 0, sizeof gpu);
    std::memcpy(gpu.diffuse, record.diffuse, sizeof gpu.diffuse);
    gpu.transparency = record.transparency;
    std::memcpy(gpu.emissive, record.emissive, sizeof gpu.emissive);
    gpu.roughness = record.roughness;
    std::memcpy(gpu.triplanarScale, record.triplanarScale, sizeof gpu.triplanarScale);
    gpu.reserved = record.reserved;
    gpu.normalFactor = record.normalFactor;
    gpu.emissiveFactor = record.emissiveFactor;
    gpu.temporalAccumulation = record.temporalAccumulation;
    gpu.shadowmapBias = record.shadowmapBias;
    gpu.metalness = record.metalness;
    // Texture indices refer to the current list, so this must run after the list is rebuilt. The
    // albedo's sRGB flag comes from hasSRGBView, exactly as in addTexture, so that the lookup
    // finds the listed entry.
    gpu.albedoTexture = materialTextureIndex(record.albedoTexture, hasSRGBView(record.albedoTexture));
    gpu.emissiveTexture = materialTextureIndex(record.emissiveTexture, false);
    gpu.normalTexture = materialTextureIndex(record.normalTexture, false);
    gpu.metallicRoughnessTexture = materialTextureIndex(record.metallicRoughnessTexture, false);

    // Each switch sets its bit. Transparent is derived from transparency > 0, and triplanar from
    // mappingMode == 1. Example: reflective with transparency 0.3 gives 0x1 | 0x20 = 0x21.
    uint32_t flags = 0;
    const struct {
        bool on;
        uint32_t flag;
    } switches[] = {
        {record.reflective != 0, kMaterialFlagReflective},
        {record.raytrace != 0, kMaterialFlagRaytrace},
        {record.reflect != 0, kMaterialFlagReflect},
        {record.ssr != 0, kMaterialFlagSsr},
        {record.voxelize != 0, kMaterialFlagVoxelize},
        {record.transparency > 0.0f, kMaterialFlagTransparent},
        {record.doublesided != 0, kMaterialFlagDoublesided},
        {record.flat != 0, kMaterialFlagFlat},
        {record.shadowCast != 0, kMaterialFlagShadowCast},
        {record.shadowReceive != 0, kMaterialFlagShadowReceive},
        {record.mappingMode == 1, kMaterialFlagTriplanar},
        {record.terminateRaytracing != 0, kMaterialFlagTerminateRaytracing},
        {record.ribbon != 0, kMaterialFlagRibbon},
    };
    for (const auto& s : switches)
        flags |= s.on ? s.flag : 0u;
    gpu.flags = flags;
    return gpu;
}

void materialTableUpload()
{
    // The list is rebuilt from scratch in record order, so indices are valid only for this upload.
    g_textures.clear();
    g_textureIndices.clear();
    // A count of -1 (no reset yet) clamps to 0, which leaves an empty list and nothing to upload.
    const int32_t count = std::clamp(materialTableCount, 0, kMaterialTableSize);
    for (int32_t i = 0; i < count; ++i) {
        const MaterialRecord& record = materialTable[i];
        addTexture(record.albedoTexture, hasSRGBView(record.albedoTexture));
        addTexture(record.emissiveTexture, false);
        addTexture(record.normalTexture, false);
        addTexture(record.metallicRoughnessTexture, false);
    }

    // Zeroed before the buffer checks, so that without a CPU copy no record is readable through
    // uploadedRecord.
    g_uploadedCount = 0;
    GFXAPI::Buffer* buffer = deferredPrograms.materialProperties;
    if (!buffer || !buffer->cpu)
        return;
    auto* records = reinterpret_cast<MaterialPropertiesGPU*>(buffer->cpu);
    for (int32_t i = 0; i < count; ++i)
        records[i] = materialPropertiesGPUMake(materialTable[i]);
    g_uploadedCount = count;
    // Uploads count × 96 bytes from offset 0; three records give 288 bytes. Without a GL name,
    // only the CPU copy is written.
    if (count > 0 && buffer->glName)
        glNamedBufferSubData(buffer->glName, 0, GLsizeiptr(size_t(count) * sizeof(MaterialPropertiesGPU)), records);
}

// List entry i goes to unit base + i, which matches the index stored in the GPU records. Entries
// past the array size are not bound. An sRGB entry whose texture has no sRGB view binds the plain
// texture.
void deferredBindMaterialTextures(ShaderProgram& program)
{
    SamplerArray array;
    if (!deferredSamplerArray(program, "material_textures", array))
        return;
    for (size_t i = 0; i < g_textures.size() && int32_t(i) < array.size; ++i) {
        const GLuint unit = GLuint(array.base + int32_t(i));
        const auto [texture, srgb] = g_textures[i];
        glBindSampler(unit, GFXAPI::samplerGet(GFXAPI::kSamplerTrilinearRepeat));
        glBindTextureUnit(unit, srgb && texture->srgbView ? texture->srgbView : texture->glName);
    }
}

namespace {

constexpr const char* kUntexturedDefine = "MATERIAL_UNTEXTURED";

const MaterialPropertiesGPU* uploadedRecord(int32_t index)
{
    const GFXAPI::Buffer* buffer = deferredPrograms.materialProperties;
    // Returns null for negative indices and for indices that this frame's upload did not write.
    if (index < 0 || index >= g_uploadedCount || !buffer || !buffer->cpu)
        return nullptr;
    return reinterpret_cast<const MaterialPropertiesGPU*>(buffer->cpu) + index;
}

// Whether the program's fragment stage was written with the variant: it
// declares the record uniform (inside the variant's #ifdef).
bool hasUntexturedVariant(const ShaderProgram& program)
{
    // Besides the uniform declaration in the fragment source, neither stage's origin may start
    // with "[text:". The variant is rebuilt from these origins through deferredProgramVariant.
    return program.fragment && program.fragment->source.find("uniform vec4 materialRecord[") != std::string::npos &&
           program.vertex && !program.vertex->origin.starts_with("[text:") &&
           !program.fragment->origin.starts_with("[text:");
}

}  // namespace

// Returns the program unchanged for compute programs, for programs that are already the variant,
// for shadow-map programs, for programs without the variant, or when variants are switched off.
ShaderProgram* materialProgramForRecord(ShaderProgram* program, int32_t index)
{
    // A shadow-map program reads only the bias: the driver would keep just
    // part of the record uniform, which then takes no upload of all six.
    if (!deferredProgramVariants || !program || program->compute || program->defines.count(kUntexturedDefine) ||
        program->defines.count("SHADOWMAP_PASS") || !hasUntexturedVariant(*program))
        return program;
    // The swap happens only for an uploaded record whose four texture indices are all -1.
    const MaterialPropertiesGPU* record = uploadedRecord(index);
    if (!record || record->albedoTexture >= 0 || record->emissiveTexture >= 0 || record->normalTexture >= 0 ||
        record->metallicRoughnessTexture >= 0)
        return program;
    // The variant keeps every define of the program and adds MATERIAL_UNTEXTURED=1, so it differs
    // only in the untextured path.
    ShaderDefines defines = program->defines;
    defines.insert_or_assign(std::string(kUntexturedDefine), std::string("1"));
    ShaderProgram* variant =
        deferredProgramVariant(program->vertex->origin, program->fragment->origin,
                               program->geometry ? program->geometry->origin : std::string(), defines);
    // Falls back to the original program when the variant cannot be built or reports an error.
    return variant && variant->error == 0 ? variant : program;
}

// Sends the 96-byte record as six vec4 values. Nothing is sent when the program is null or the
// index was not uploaded this frame.
void materialSetRecordUniform(ShaderProgram* program, int32_t index)
{
    const MaterialPropertiesGPU* record = uploadedRecord(index);
    if (program && record)
        shaderSetUniformValue(program, "materialRecord", UniformVec4, record, sizeof *record);
}
