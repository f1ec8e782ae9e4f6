// The G-buffer's encodings, shared by the programs that write it (the
// material programs) and the passes that read it (lighting, ambient
// occlusion, voxel lighting, fog, reflections, post effects).
//
// Targets of "deferred_deep", by fragment output location:
//   0  albedo      RGBA16F   rgb: linear albedo; a: opacity (1 - transparency)
//   1  normal      R32UI     packed normal and attribute word (below)
//   2  material    RGBA16UI  metalness, roughness, material index, tags (below)
//   3  emissive    RGBA16F   rgb: emitted radiance; a: 1 where a surface was drawn
//
// The packed normal and attribute word ("txtDeferredNormalAttribute", R32UI):
// the unit normal in octahedral form, 12 bits per coordinate in bits 0-11 and
// 12-23, and eight attribute bits in bits 24-31 (GBUFFER_ATTRIBUTE_*). The
// octahedral form spreads its precision evenly over the sphere; a written
// normal never packs to 0. The frame clears the word to 0x80000000: attribute
// bit 7 (GBUFFER_ATTRIBUTE_NO_SURFACE), which no surface writes.
//
// The material word ("txtDeferredMetalnessRoughnessMaterialTags", RGBA16UI):
//   x  metalness in bits 0-7, roughness in bits 8-15, unsigned normalised
//      (0..255 -> 0..1, halves rounded up)
//   y  index of the surface's record in the material table
//      ("MaterialPropertiesDataBuffer"); 0, the default record, where the
//      frame's clear (0, 0, 0, 0) left the texel
//   z  the drawing component's tag mask ("componentTags"), bits 0-15
//   w  the tag mask, bits 16-31
//
// Functions:
//   uint  gbufferPackNormal(vec3 normal, uint attributes)   attributes: GBUFFER_ATTRIBUTE_* bits
//   vec3  gbufferUnpackNormal(uint word)                    unit length
//   uint  gbufferUnpackAttributes(uint word)                the eight attribute bits
//   uvec4 gbufferPackMaterial(float metalness, float roughness, uint materialIndex, uint tags)
//   float gbufferUnpackMetalness(uvec4 texel)
//   float gbufferUnpackRoughness(uvec4 texel)
//   uint  gbufferUnpackMaterialIndex(uvec4 texel)
//   uint  gbufferUnpackTags(uvec4 texel)                    the 32-bit tag mask

#ifndef GBUFFER_ENCODING_GLSL
#define GBUFFER_ENCODING_GLSL

// Attribute bits of the normal word, before packing.
#define GBUFFER_ATTRIBUTE_SHADOW_RECEIVE 0x01u // the surface receives shadows
#define GBUFFER_ATTRIBUTE_FLAT 0x02u           // unlit: the albedo is shown as it is
#define GBUFFER_ATTRIBUTE_REFLECTIVE 0x04u     // traced reflections wanted
#define GBUFFER_ATTRIBUTE_SSR 0x08u            // screen-space reflections wanted
#define GBUFFER_ATTRIBUTE_BACK_FACE 0x10u      // the back of a double-sided surface
#define GBUFFER_ATTRIBUTE_NO_SURFACE 0x80u     // set only by the frame's clear

vec2 gbufferOctahedronWrap(vec2 v)
{
	return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
}

uint gbufferPackNormal(vec3 normal, uint attributes)
{
	float l1 = abs(normal.x) + abs(normal.y) + abs(normal.z);
	vec3 n = l1 > 0.0 ? normal / l1 : vec3(0.0, 0.0, 1.0);
	vec2 folded = n.z >= 0.0 ? n.xy : gbufferOctahedronWrap(n.xy);
	uvec2 q = uvec2(round(clamp(folded * 0.5 + 0.5, 0.0, 1.0) * 4095.0));
	// All four corners of the square decode to (0, 0, -1); the corner at the
	// origin would make the word 0, so that direction takes the opposite one.
	q = (q.x | q.y) == 0u ? uvec2(4095u) : q;
	return q.x | (q.y << 12) | ((attributes & 0xFFu) << 24);
}

vec3 gbufferUnpackNormal(uint word)
{
	vec2 folded = vec2(uvec2(word & 0xFFFu, (word >> 12) & 0xFFFu)) / 4095.0 * 2.0 - 1.0;
	vec3 n = vec3(folded, 1.0 - abs(folded.x) - abs(folded.y));
	float t = max(-n.z, 0.0);
	n.x += n.x >= 0.0 ? -t : t;
	n.y += n.y >= 0.0 ? -t : t;
	return normalize(n);
}

uint gbufferUnpackAttributes(uint word)
{
	return word >> 24;
}

uvec4 gbufferPackMaterial(float metalness, float roughness, uint materialIndex, uint tags)
{
	uvec2 mr = uvec2(floor(clamp(vec2(metalness, roughness), 0.0, 1.0) * 255.0 + 0.5));
	return uvec4(mr.x | (mr.y << 8), materialIndex & 0xFFFFu, tags & 0xFFFFu, tags >> 16);
}

float gbufferUnpackMetalness(uvec4 texel)
{
	return float(texel.x & 0xFFu) / 255.0;
}

float gbufferUnpackRoughness(uvec4 texel)
{
	return float((texel.x >> 8) & 0xFFu) / 255.0;
}

uint gbufferUnpackMaterialIndex(uvec4 texel)
{
	return texel.y;
}

uint gbufferUnpackTags(uvec4 texel)
{
	return (texel.z & 0xFFFFu) | ((texel.w & 0xFFFFu) << 16);
}

#endif
