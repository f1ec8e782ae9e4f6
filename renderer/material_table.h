#pragma once
// The frame's material table: every drawing component resolves each material
// slot into a MaterialRecord and appends it; the scene player then converts
// the table into the GPU array "MaterialProperties" and the list of textures
// the materials use, which deferredBindMaterialTextures binds to any program's
// "material_textures" array (records name textures by their list position).
// Main thread only.

#include "graph/resource_storage.h"

#include <cstdint>
#include <utility>
#include <vector>

struct MaterialOverrideParams;
struct ShaderProgram;

namespace GFXAPI {
struct Texture;
}

constexpr int32_t kMaterialTableSize = 512;

struct MaterialRecord {
    float diffuse[3] = {0.0f, 0.0f, 0.0f};
    float emissive[3] = {0.0f, 0.0f, 0.0f};
    float transparency = 0.0f;
    float roughness = 0.0f;
    float reserved = 0.0f;
    float metalness = 0.0f;
    float normalFactor = 0.0f;
    float shadowmapBias = 0.0f;
    float emissiveFactor = 1.0f;
    float temporalAccumulation = 1.0f;
    float triplanarScale[3] = {1.0f, 1.0f, 1.0f};
    GFXAPI::Texture* albedoTexture = nullptr;
    GFXAPI::Texture* emissiveTexture = nullptr;
    GFXAPI::Texture* normalTexture = nullptr;
    GFXAPI::Texture* metallicRoughnessTexture = nullptr;
    int32_t mappingMode = 0;  // 0 "Planar", 1 "TriPlanar"
    uint8_t raytrace = 0;
    uint8_t voxelize = 0;
    uint8_t visible = 1;
    uint8_t reflect = 0;
    uint8_t reflective = 0;
    uint8_t ssr = 0;
    uint8_t doublesided = 0;
    uint8_t flat = 0;
    uint8_t shadowCast = 1;
    uint8_t shadowReceive = 1;
    uint8_t terminateRaytracing = 0;
    uint8_t ribbon = 0;
};

// One element of "material_properties" in "MaterialPropertiesDataBuffer".
struct MaterialPropertiesGPU {
    float diffuse[3];
    float transparency;
    float emissive[3];
    float roughness;
    float triplanarScale[3];
    float reserved;
    float normalFactor;
    float emissiveFactor;
    float temporalAccumulation;
    float shadowmapBias;
    float metalness;
    int32_t albedoTexture;  // index into the texture list, -1 for none
    int32_t emissiveTexture;
    int32_t normalTexture;
    int32_t metallicRoughnessTexture;
    uint32_t flags;  // kMaterialFlag*
    uint32_t unused[2];
};
static_assert(sizeof(MaterialPropertiesGPU) == 96);

enum MaterialFlags : uint32_t {
    kMaterialFlagReflective = 0x1,
    kMaterialFlagRaytrace = 0x2,
    kMaterialFlagReflect = 0x4,
    kMaterialFlagSsr = 0x8,
    kMaterialFlagVoxelize = 0x10,
    kMaterialFlagTransparent = 0x20,
    kMaterialFlagDoublesided = 0x40,
    kMaterialFlagFlat = 0x80,
    kMaterialFlagShadowCast = 0x100,
    kMaterialFlagShadowReceive = 0x200,
    kMaterialFlagTriplanar = 0x400,
    kMaterialFlagTerminateRaytracing = 0x800,
    kMaterialFlagRibbon = 0x1000,
};

// A material node's published settings: a resource of kind 17.
struct MaterialResourceRecord : ResourceRecord {
    MaterialResourceRecord() { kind = 17; }
    bool overrideTextures = true;
    bool overrideProperties = true;
    bool overrideShader = true;
    MaterialOverrideParams* overrideParams = nullptr;
};

// Next free record: -1 until the first frame; every graph frame starts it at
// 1 (materialTableReset), because record 0 is the default record.
extern int32_t materialTableCount;
extern MaterialRecord materialTable[kMaterialTableSize];

// Count 1, record 0 the default record; a new frame may warn again.
void materialTableReset();
// Writes the record at the count and answers its index. A full table reuses
// record 0 and warns once per frame: "Material table full (%d records), further materials use record 0".
int32_t materialTableAppend(const MaterialRecord& record);

// The slot's own parameters, or a linked material node's where it overrides them.
void materialResolveForObject(const MaterialOverrideParams& params, MaterialRecord& out);

// ---- Texture list ----

// (texture, sampled through its sRGB view), in list order.
using MaterialTextureEntry = std::pair<GFXAPI::Texture*, bool>;
const std::vector<MaterialTextureEntry>& materialTextureList();
// -1 for a null texture.
int32_t materialTextureIndex(const GFXAPI::Texture* texture, bool srgb);

// The GPU element of a record, texture indices from the current list.
MaterialPropertiesGPU materialPropertiesGPUMake(const MaterialRecord& record);
// Rebuilds the texture list from records 0 .. count - 1, writes their GPU
// elements into the "MaterialProperties" CPU copy and uploads count x 96 bytes.
void materialTableUpload();
// Binds the texture list to the program's "material_textures" array; entries
// beyond the array's size are left out.
void deferredBindMaterialTextures(ShaderProgram& program);
