// G-buffer encoding, shared by every program that writes the G-buffer (the
// material programs) and every pass that reads it (lighting, ambient
// occlusion, voxel lighting, fog, reflections, post effects).
//
// Targets of "deferred_deep", by fragment output location:
//   0  albedo      RGBA16F   rgb: linear albedo; a: opacity (1 - transparency)
//   1  normal      R32UI     packed world normal and attribute bits (below)
//   2  material    RGBA16UI  metalness, roughness, material index and tags (below)
//   3  emissive    RGBA16F   rgb: emitted radiance; a: 1 where a surface was drawn
//
// Normal target (one 32-bit word):
//   bits  0..11  octahedral x of the world normal, unsigned 12-bit (0..4095 -> -1..1)
//   bits 12..23  octahedral y
//   bits 24..30  attribute bits, GBUFFER_ATTRIBUTE_*
//   bit  31      set where no surface was drawn: the frame starts with every
//                word cleared to 0x80000000, and no encoded surface sets it
//
// Material target (four 16-bit words):
//   x  metalness in bits 0..7, roughness in bits 8..15, unsigned normalised
//      (0..255 -> 0..1, halves rounded up)
//   y  index of the surface's record in the material table
//      ("MaterialPropertiesDataBuffer"); 0 (the default record) where no
//      surface was drawn
//   z  component tag mask ("componentTags"), bits 0..15
//   w  component tag mask, bits 16..31
// The frame starts with every texel cleared to (0, 0, 0, 0).
//
// Functions:
//   uint  gbufferEncodeNormal(vec3 normal, uint attributes)  normal need not be unit length
//   vec3  gbufferDecodeNormal(uint word)                     unit length
//   uint  gbufferDecodeAttributes(uint word)                 GBUFFER_ATTRIBUTE_* bits
//   bool  gbufferHasSurface(uint word)                       false for the cleared value
//   uvec4 gbufferEncodeMaterial(float metalness, float roughness, uint materialIndex, uint tags)
//   float gbufferDecodeMetalness(uvec4 texel)
//   float gbufferDecodeRoughness(uvec4 texel)
//   uint  gbufferDecodeMaterialIndex(uvec4 texel)
//   uint  gbufferDecodeTags(uvec4 texel)                     the 32-bit tag mask

#ifndef GBUFFER_GLSL
#define GBUFFER_GLSL

// Attribute bits of the normal target (already shifted into place).
#define GBUFFER_ATTRIBUTE_SHADOW_RECEIVE (1u << 24) // the surface receives shadows
#define GBUFFER_ATTRIBUTE_FLAT (1u << 25)           // unlit: the albedo is shown as it is
#define GBUFFER_ATTRIBUTE_REFLECTIVE (1u << 26)     // traced reflections wanted
#define GBUFFER_ATTRIBUTE_SSR (1u << 27)            // screen-space reflections wanted
#define GBUFFER_ATTRIBUTE_BACK_FACE (1u << 28)      // the back of a double-sided surface
#define GBUFFER_ATTRIBUTE_MASK (0x7Fu << 24)
#define GBUFFER_NO_SURFACE (1u << 31)

vec2 gbufferOctahedralWrap(vec2 v)
{
    return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
}

uint gbufferEncodeNormal(vec3 normal, uint attributes)
{
    vec3 n = normal / max(abs(normal.x) + abs(normal.y) + abs(normal.z), 1e-20);
    vec2 o = n.z >= 0.0 ? n.xy : gbufferOctahedralWrap(n.xy);
    uvec2 q = uvec2(floor(clamp(o * 0.5 + 0.5, 0.0, 1.0) * 4095.0 + 0.5));
    return q.x | (q.y << 12) | (attributes & GBUFFER_ATTRIBUTE_MASK);
}

vec3 gbufferDecodeNormal(uint word)
{
    vec2 o = vec2(uvec2(word & 0xFFFu, (word >> 12) & 0xFFFu)) / 4095.0 * 2.0 - 1.0;
    vec3 n = vec3(o, 1.0 - abs(o.x) - abs(o.y));
    if (n.z < 0.0)
        n.xy = gbufferOctahedralWrap(n.xy);
    return normalize(n);
}

uint gbufferDecodeAttributes(uint word)
{
    return word & GBUFFER_ATTRIBUTE_MASK;
}

bool gbufferHasSurface(uint word)
{
    return (word & GBUFFER_NO_SURFACE) == 0u;
}

uvec4 gbufferEncodeMaterial(float metalness, float roughness, uint materialIndex, uint tags)
{
    uvec2 mr = uvec2(floor(clamp(vec2(metalness, roughness), 0.0, 1.0) * 255.0 + 0.5));
    return uvec4(mr.x | (mr.y << 8), materialIndex & 0xFFFFu, tags & 0xFFFFu, tags >> 16);
}

float gbufferDecodeMetalness(uvec4 texel)
{
    return float(texel.x & 0xFFu) / 255.0;
}

float gbufferDecodeRoughness(uvec4 texel)
{
    return float((texel.x >> 8) & 0xFFu) / 255.0;
}

uint gbufferDecodeMaterialIndex(uvec4 texel)
{
    return texel.y;
}

uint gbufferDecodeTags(uvec4 texel)
{
    return (texel.z & 0xFFFFu) | ((texel.w & 0xFFFFu) << 16);
}

#endif
