// The frame's material table: one record per material slot, written by the
// renderer's material-table upload ("MaterialProperties"), read by the
// material programs and the deferred passes.

#ifndef MATERIAL_PROPERTIES_GLSL
#define MATERIAL_PROPERTIES_GLSL

struct MaterialPropertiesGPU
{
    vec3 diffuse;
    float transparency;
    vec3 emissive;
    float roughness;
    vec3 triplanar_scale;
    float reserved;
    float normal_factor;
    float emissive_factor;
    float temporal_accumulation;
    float shadowmap_bias;
    float metalness;
    int albedo_sampler;             // index into material_textures, -1 for none
    int emissive_sampler;
    int normal_sampler;
    int metallic_roughness_sampler;
    uint flags;                     // MATERIAL_FLAG_*
    uint _pad0;
    uint _pad1;
};

#define MATERIAL_FLAG_REFLECTIVE 0x1u
#define MATERIAL_FLAG_RAYTRACE 0x2u
#define MATERIAL_FLAG_REFLECT 0x4u
#define MATERIAL_FLAG_SSR 0x8u
#define MATERIAL_FLAG_VOXELIZE 0x10u
#define MATERIAL_FLAG_TRANSPARENT 0x20u
#define MATERIAL_FLAG_DOUBLESIDED 0x40u
#define MATERIAL_FLAG_FLAT 0x80u
#define MATERIAL_FLAG_SHADOW_CAST 0x100u
#define MATERIAL_FLAG_SHADOW_RECEIVE 0x200u
#define MATERIAL_FLAG_TRIPLANAR 0x400u
#define MATERIAL_FLAG_TERMINATE_RAYTRACING 0x800u
#define MATERIAL_FLAG_RIBBON 0x1000u

layout(std430) readonly buffer MaterialPropertiesDataBuffer
{
    MaterialPropertiesGPU material_properties[];
} materials;

#endif
