// What the material programs read: geometry pulled by vertex index from the
// attribute storage blocks, the per-draw transform block, the instance
// blocks, the frame's material table and its textures, and the per-draw
// uniforms. Shared by the vertex, geometry and fragment stages of every root
// material.
//
// Uniforms set per draw:
//   int vtx_builtin_buffers  bit i set when built-in attribute i is present:
//                            0 VTXCoords, 1 VTXNormals, 2 VTXAlbedo,
//                            3 VTXUV0, 4 VTXUV1, 5 VTXBonesWeights
//   int materialIndex        record of the frame's material table
//   int componentTags        the drawing component's tag mask
//   vec4 colorDiffuse        with materialId 1: a flat colour (wireframes, debug views)
//   int materialId           1 for such flat-colour draws, else 0
//
// The vertex record every stage works on is `vtx_input` (a VertexInput).
// Vertex modifiers get it as `inout VertexInput` in their apply functions;
// material overrides read it in the fragment stage.

#ifndef MATERIAL_INTERFACE_GLSL
#define MATERIAL_INTERFACE_GLSL

#include <shaders/include/global_resources.glsl>

struct VertexInput
{
    vec3 pos;     // object space, then world space after the model transform
    vec3 norm;
    vec2 uv0;
    vec2 uv1;
    vec4 vColor;  // vertex colour times instance colour
    uint id;      // vertex index
    uint instance;
};

// What the vertex stage hands on, in world and object space (the members of
// the "VertexData" interface block of every stage). worldToLocal is the
// linear part of the placement's inverse, per draw and instance, for
// fragment programs that work in object space. material, drawAlbedo and
// drawWords are the draw's record of the table and values made from it and
// the per-draw uniforms (see materialDrawValues): a software rasteriser
// reads a storage block or a uniform in a fragment stage pixel by pixel, a
// flat input once a triangle. Stages that do not place an object leave
// worldToLocal unset; the linker drops what no later stage reads.
#define VERTEX_DATA_MEMBERS \
    vec3 worldPosition; \
    vec3 localPosition; \
    vec3 worldNormal; \
    vec3 localNormal; \
    vec2 uv0; \
    vec2 uv1; \
    vec4 color; \
    flat uint vertex; \
    flat uint instance; \
    flat mat3 worldToLocal; \
    flat MaterialPropertiesGPU material; \
    flat vec4 drawAlbedo; \
    flat uvec4 drawWords;

uniform int vtx_builtin_buffers;
uniform int materialIndex;
uniform int componentTags;
uniform vec4 colorDiffuse;
uniform int materialId;

#define VTX_HAS_COORDS 1
#define VTX_HAS_NORMALS 2
#define VTX_HAS_ALBEDO 4
#define VTX_HAS_UV0 8
#define VTX_HAS_UV1 16

// ---- Per-draw transform (464 bytes) ----

layout(std140, row_major) uniform TransformParamsBuffer
{
    mat4 model;                   // M
    mat4 view;                    // V
    mat4 normal_matrix;           // transpose(inverse(M))
    mat4 model_view;              // V M
    mat4 model_view_inverse_t;    // transpose(inverse(V M)), rigid
    mat4 projection;              // P
    mat4 model_inverse;           // inverse(M)
    vec3 camera_position;
} transform;

// ---- Geometry ----

#include "geometry_information.glsl"

layout(std430) readonly buffer VTXCoords { float data[]; } vtx_coords;
layout(std430) readonly buffer VTXNormals { float data[]; } vtx_normals;
layout(std430) readonly buffer VTXAlbedo { float data[]; } vtx_albedo;
layout(std430) readonly buffer VTXUV0 { float data[]; } vtx_uv0;
layout(std430) readonly buffer VTXUV1 { float data[]; } vtx_uv1;

// ---- Instances ----

layout(std140) uniform InstanceParamsBuffer
{
    int buffer_capacity;
    int stride;               // vec4 rows per instance transform
    int indices_per_instance;
    int instance_count;
} instance_params;

layout(std430) readonly buffer InstanceTransformBuffer { vec4 rows[]; } instance_transforms;
layout(std430) readonly buffer InstanceColorBuffer { uint data[]; } instance_colors;   // two halves per word
layout(std430) readonly buffer InstanceHashBuffer { uint data[]; } instance_hashes;

// ---- Material table ----

#include <shaders/include/material_properties.glsl>
#include <shaders/gbuffer_encoding.glsl>

// The frame's material textures; records name them by index (-1 for none).
// Sixteen keep a program within the sampler units every driver offers.
#define MATERIAL_TEXTURE_COUNT 16
uniform sampler2D material_textures[MATERIAL_TEXTURE_COUNT];

// Reads of a material texture in a vertex stage (the vertex modifiers), each
// texture by a constant index: llvmpipe's compiler crashes on a sampler array
// indexed by a variable in a vertex stage once a texture is bound there.
// Bilinear, repeating, from level 0, by hand: the table's sampler is
// anisotropic, and a vertex stage has no footprint for it (llvmpipe takes one
// from the neighbouring vertices, whatever the level asked for). An index
// out of range reads nothing.
vec4 materialTextureBilinearOf(sampler2D image, vec2 uv)
{
    ivec2 size = max(textureSize(image, 0), ivec2(1));
    vec2 t = uv * vec2(size) - 0.5;
    vec2 corner = floor(t);
    vec2 f = t - corner;
    ivec2 a = ivec2(mod(corner, vec2(size)));
    ivec2 b = ivec2(mod(corner + 1.0, vec2(size)));
    vec4 low = mix(texelFetch(image, a, 0), texelFetch(image, ivec2(b.x, a.y), 0), f.x);
    vec4 high = mix(texelFetch(image, ivec2(a.x, b.y), 0), texelFetch(image, b, 0), f.x);
    return mix(low, high, f.y);
}

#define MATERIAL_TEXTURE_EACH(CASE) \
    CASE(0) CASE(1) CASE(2) CASE(3) CASE(4) CASE(5) CASE(6) CASE(7) \
    CASE(8) CASE(9) CASE(10) CASE(11) CASE(12) CASE(13) CASE(14) CASE(15)
#define MATERIAL_TEXTURE_READ(i) case i: return materialTextureBilinearOf(material_textures[i], uv);
#define MATERIAL_TEXTURE_SIZE(i) case i: return textureSize(material_textures[i], 0);

vec4 materialTextureBilinear(int index, vec2 uv)
{
    switch (index) { MATERIAL_TEXTURE_EACH(MATERIAL_TEXTURE_READ) }
    return vec4(0.0);
}

ivec2 materialTextureSize(int index)
{
    switch (index) { MATERIAL_TEXTURE_EACH(MATERIAL_TEXTURE_SIZE) }
    return ivec2(1);
}

#undef MATERIAL_TEXTURE_EACH
#undef MATERIAL_TEXTURE_READ
#undef MATERIAL_TEXTURE_SIZE

// The record of this draw; a neutral grey material when the table is not bound.
MaterialPropertiesGPU materialCurrent()
{
    int count = materials.material_properties.length();
    if (count > 0)
        return materials.material_properties[clamp(materialIndex, 0, count - 1)];
    MaterialPropertiesGPU neutral;
    neutral.diffuse = vec3(0.5);
    neutral.transparency = 0.0;
    neutral.emissive = vec3(0.0);
    neutral.roughness = 0.5;
    neutral.triplanar_scale = vec3(1.0);
    neutral.reserved = 0.0;
    neutral.normal_factor = 0.0;
    neutral.emissive_factor = 1.0;
    neutral.temporal_accumulation = 1.0;
    neutral.shadowmap_bias = 0.0;
    neutral.metalness = 0.0;
    neutral.albedo_sampler = -1;
    neutral.emissive_sampler = -1;
    neutral.normal_sampler = -1;
    neutral.metallic_roughness_sampler = -1;
    neutral.flags = MATERIAL_FLAG_SHADOW_CAST | MATERIAL_FLAG_SHADOW_RECEIVE;
    neutral._pad0 = 0u;
    neutral._pad1 = 0u;
    return neutral;
}

// The draw's values for the fragment stage, made once a vertex: the record;
// the colour the albedo starts from (the record's diffuse and opacity, or
// colorDiffuse for a flat-colour draw, materialId 1, which owns no table
// entry); and the words (x: the G-buffer attribute bits the record and
// materialId give, y: the material index, z: the tags, w: 1 for a
// flat-colour draw).
void materialDrawValues(out MaterialPropertiesGPU material, out vec4 albedo, out uvec4 words)
{
    material = materialCurrent();
    bool flatColour = materialId == 1;
    albedo = flatColour ? colorDiffuse : vec4(material.diffuse, 1.0 - material.transparency);
    uint attributes = 0u;
    if ((material.flags & MATERIAL_FLAG_SHADOW_RECEIVE) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_SHADOW_RECEIVE;
    if ((material.flags & MATERIAL_FLAG_FLAT) != 0u || flatColour)
        attributes |= GBUFFER_ATTRIBUTE_FLAT;
    if ((material.flags & MATERIAL_FLAG_REFLECTIVE) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_REFLECTIVE;
    if ((material.flags & MATERIAL_FLAG_SSR) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_SSR;
    words = uvec4(attributes, uint(max(materialIndex, 0)), uint(componentTags), flatColour ? 1u : 0u);
}

// ---- Vertex pulling ----

vec3 vtxRead3(uint vertex, int mask, vec3 fallback, int which)
{
    if ((vtx_builtin_buffers & mask) == 0)
        return fallback;
    uint i = vertex * 3u;
    if (which == VTX_HAS_COORDS)
        return vec3(vtx_coords.data[i], vtx_coords.data[i + 1u], vtx_coords.data[i + 2u]);
    if (which == VTX_HAS_NORMALS)
        return vec3(vtx_normals.data[i], vtx_normals.data[i + 1u], vtx_normals.data[i + 2u]);
    return vec3(vtx_albedo.data[i], vtx_albedo.data[i + 1u], vtx_albedo.data[i + 2u]);
}

vec2 vtxRead2(uint vertex, int which)
{
    if ((vtx_builtin_buffers & which) == 0)
        return vec2(0.0);
    uint i = vertex * 2u;
    if (which == VTX_HAS_UV0)
        return vec2(vtx_uv0.data[i], vtx_uv0.data[i + 1u]);
    return vec2(vtx_uv1.data[i], vtx_uv1.data[i + 1u]);
}

// The instance's colour: four half floats in two words.
vec4 instanceColor(uint instance)
{
    if (instance_colors.data.length() < int(instance * 2u + 2u))
        return vec4(1.0);
    return vec4(unpackHalf2x16(instance_colors.data[instance * 2u]), unpackHalf2x16(instance_colors.data[instance * 2u + 1u]));
}

// The instance's affine transform (three rows); the identity when there is none.
mat4 instanceTransform(uint instance)
{
    uint base = instance * 3u;
    if (instance_transforms.rows.length() < int(base + 3u))
        return mat4(1.0);
    vec4 r0 = instance_transforms.rows[base];
    vec4 r1 = instance_transforms.rows[base + 1u];
    vec4 r2 = instance_transforms.rows[base + 2u];
    // Columns of the matrix whose rows are r0, r1, r2 and (0, 0, 0, 1).
    return mat4(vec4(r0.x, r1.x, r2.x, 0.0), vec4(r0.y, r1.y, r2.y, 0.0), vec4(r0.z, r1.z, r2.z, 0.0),
                vec4(r0.w, r1.w, r2.w, 1.0));
}

VertexInput vtxFetch(uint vertex, uint instance)
{
    VertexInput v;
    v.pos = vtxRead3(vertex, VTX_HAS_COORDS, vec3(0.0), VTX_HAS_COORDS);
    v.norm = vtxRead3(vertex, VTX_HAS_NORMALS, vec3(0.0, 0.0, 1.0), VTX_HAS_NORMALS);
    v.uv0 = vtxRead2(vertex, VTX_HAS_UV0);
    v.uv1 = vtxRead2(vertex, VTX_HAS_UV1);
    v.vColor = vec4(vtxRead3(vertex, VTX_HAS_ALBEDO, vec3(1.0), VTX_HAS_ALBEDO), 1.0) * instanceColor(instance);
    v.id = vertex;
    v.instance = instance;
    return v;
}

#endif
