// The fragment stage of the mesh materials.
//
//   DEFERRED_PASS (and no pass define at all): writes the G-buffer targets
//     (gbuffer_encoding.glsl) from the draw's material record, its textures
//     and the material override functions.
//   SHADOWMAP_PASS: depth only, moved by the record's shadow-map bias;
//     getMaterialDiscard still cuts holes.
//   GEOMETRY_PASS: nothing is rasterised (the geometry stage writes buffers).
//
// A material override (INLINE_MATERIAL_OVERRIDE) may define any of
// getMaterialAlbedo, getMaterialEmissive, getMaterialRoughness,
// getMaterialMetalness, getMaterialNormal and getMaterialDiscard together
// with its MATERIAL_OVERRIDE_* define; the others keep the defaults below.
// Overrides can read `vtx_input` (the interpolated vertex record).
//
// A file including this one may define MATERIAL_BOX_MAPPING to map the
// material's textures by box projection of the object-space position (each
// face of the bounding cube gets the texture once) instead of by UV0 or the
// record's tri-planar setting.

#ifdef GEOMETRY_PASS

void main()
{
}

#else

#include "material_interface.glsl"
#include <shaders/gbuffer_encoding.glsl>

in VertexData { VERTEX_DATA_MEMBERS } fs_in;

VertexInput vtx_input;

#inline <INLINE_MATERIAL_OVERRIDE>

#ifndef MATERIAL_OVERRIDE_ALBEDO
vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords,
                       vec3 worldNormal, vec3 localNormal)
{
    return albedo;
}
#endif
#ifndef MATERIAL_OVERRIDE_EMISSIVE
vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords,
                         vec3 worldNormal, vec3 localNormal)
{
    return emissive;
}
#endif
#ifndef MATERIAL_OVERRIDE_ROUGHNESS
float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 localCoords,
                           vec3 worldNormal, vec3 localNormal)
{
    return roughness;
}
#endif
#ifndef MATERIAL_OVERRIDE_METALNESS
float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal,
                           vec3 localNormal)
{
    return material.metalness;
}
#endif
#ifndef MATERIAL_OVERRIDE_NORMAL
vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords,
                       vec3 worldNormal, vec3 localNormal)
{
    return normal;
}
#endif
#ifndef MATERIAL_OVERRIDE_DISCARD
bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal,
                        vec3 localNormal)
{
    return false;
}
#endif

// ---- Texture mapping ----

// The record comes from the vertex stage as a flat input, the same for every
// pixel of a draw: the loop below, bounded by it, runs alike in every pixel
// of a quad, so derivatives inside it are sound. A software rasteriser runs
// every branch and every loop body at least once for all pixels (masked);
// what it costs is the code the program holds, so the reads share one body.

// Projection p of the record's mapping at this pixel: its texture
// coordinates, their screen-space derivatives and its weight. Planar: UV0
// (p is 0). Tri-planar: the scaled object-space position in the zy, xz and xy
// planes (p 0, 1, 2), weighted by the fourth powers of the normal's axes
// (divided by their sum, which makes the normal's length irrelevant). Box
// (MATERIAL_BOX_MAPPING): the face of the bounding cube that the normal's
// dominant axis picks, once.
struct Projection
{
    vec2 uv;
    vec2 dx;
    vec2 dy;
    float weight;
};

int materialProjectionCount(MaterialPropertiesGPU material)
{
#if defined(MATERIAL_BOX_MAPPING)
    return 1;
#else
    return (material.flags & MATERIAL_FLAG_TRIPLANAR) != 0u ? 3 : 1;
#endif
}

Projection materialProjection(MaterialPropertiesGPU material, int p)
{
    Projection r;
    vec3 position = fs_in.localPosition * material.triplanar_scale;
    vec3 n = abs(fs_in.localNormal);
#if defined(MATERIAL_BOX_MAPPING)
    // The face changes from pixel to pixel: derivatives of the position,
    // taken before the choice, keep a seam's footprint small.
    vec3 pdx = dFdx(fs_in.localPosition) * material.triplanar_scale;
    vec3 pdy = dFdy(fs_in.localPosition) * material.triplanar_scale;
    bool alongX = n.x >= n.y && n.x >= n.z;
    bool alongY = !alongX && n.y >= n.z;
    r.uv = (alongX ? position.zy : alongY ? position.xz : position.xy) * 0.5 + 0.5;
    r.dx = (alongX ? pdx.zy : alongY ? pdx.xz : pdx.xy) * 0.5;
    r.dy = (alongX ? pdy.zy : alongY ? pdy.xz : pdy.xy) * 0.5;
    r.weight = 1.0;
#else
    vec3 n2 = n * n;
    vec3 w = n2 * n2;
    bool triplanar = (material.flags & MATERIAL_FLAG_TRIPLANAR) != 0u;
    r.uv = !triplanar ? fs_in.uv0 : p == 0 ? position.zy : p == 1 ? position.xz : position.xy;
    r.weight = !triplanar ? 1.0 : (p == 0 ? w.x : p == 1 ? w.y : w.z) / max(w.x + w.y + w.z, 1e-30);
    // The projection is the same for every pixel of a draw.
    r.dx = dFdx(r.uv);
    r.dy = dFdy(r.uv);
#endif
    return r;
}

// Tangent frame from screen-space derivatives (of the position, dp1 and dp2,
// and of the texture coordinates, duv1 and duv2): no tangents are stored.
vec3 materialPerturbNormal(vec3 normal, vec3 tangentNormal, vec3 dp1, vec3 dp2, vec2 duv1, vec2 duv2)
{
    vec3 dp2perp = cross(dp2, normal);
    vec3 dp1perp = cross(normal, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return normalize((t * tangentNormal.x + b * tangentNormal.y) * scale + normal * tangentNormal.z);
}

// What the record's textures give: a factor per colour texture (1 where the
// record names none, or an index beyond the array) and the normal (the
// surface's where there is no normal map).
struct TextureReads
{
    vec4 albedo;
    vec4 emissive;
    vec4 metallicRoughness;
    vec3 normal;
};

// Kinds: 0 albedo, 1 emissive, 2 metallic-roughness, 3 normal map. Each
// projection with a weight adds its weighted texel; a normal map's texel
// perturbs the normal in the frame of its own texture coordinates, and the
// results are blended. Every read goes through the one textureGrad below, in
// a loop that runs once per texture and projection: the count depends on the
// record, so the compiler keeps the loop (and its one read) instead of
// unrolling it.
TextureReads materialReadTextures(MaterialPropertiesGPU material, vec3 normal, bool albedoWanted)
{
    ivec4 index = ivec4(albedoWanted ? material.albedo_sampler : -1, material.emissive_sampler,
                        material.metallic_roughness_sampler,
                        material.normal_factor > 0.0 ? material.normal_sampler : -1);
    // Bit k: the record names a texture of kind k within the array.
    uint present = 0u;
    for (int k = 0; k < 4; ++k) {
        if (index[k] >= 0 && index[k] < MATERIAL_TEXTURE_COUNT)
            present |= 1u << k;
    }
    TextureReads t;
    t.albedo = vec4(0.0);
    t.emissive = vec4(0.0);
    t.metallicRoughness = vec4(0.0);
    vec3 normalSum = vec3(0.0);
    int projections = materialProjectionCount(material);
    uint pending = present;
    int projection = 0;
    while (pending != 0u) {
        // A software rasteriser also runs the body, every pixel masked, in
        // the pass that leaves the loop, where nothing is pending and the
        // lowest bit is -1: that pass names no element of the array, so such
        // a rasteriser reads no texel for it. No other pass sees -1.
        int lowest = findLSB(pending);
        int kind = lowest & 3;
        int unit = lowest < 0 ? MATERIAL_TEXTURE_COUNT
                              : clamp(kind == 0 ? index.x : kind == 1 ? index.y : kind == 2 ? index.z : index.w, 0,
                                      MATERIAL_TEXTURE_COUNT - 1);
        Projection at = materialProjection(material, projection);
        vec4 texel = textureGrad(material_textures[unit], at.uv, at.dx, at.dy);
        // Weights vary from pixel to pixel: a pixel whose weight is 0 adds
        // nothing, and the loop's count stays the same for every pixel.
        bool adds = at.weight > 0.0;
        vec4 weighted = at.weight * texel;
        t.albedo += adds && kind == 0 ? weighted : vec4(0.0);
        t.emissive += adds && kind == 1 ? weighted : vec4(0.0);
        t.metallicRoughness += adds && kind == 2 ? weighted : vec4(0.0);
        vec3 tangentNormal = vec3((texel.xy * 2.0 - 1.0) * material.normal_factor, texel.z * 2.0 - 1.0);
        vec3 perturbed = materialPerturbNormal(normal, tangentNormal, dFdx(fs_in.worldPosition),
                                               dFdy(fs_in.worldPosition), at.dx, at.dy);
        normalSum += adds && kind == 3 ? at.weight * perturbed : vec3(0.0);
        if (++projection == projections) {
            projection = 0;
            pending &= pending - 1u;
        }
    }

    t.albedo = (present & 1u) != 0u ? t.albedo : vec4(1.0);
    t.emissive = (present & 2u) != 0u ? t.emissive : vec4(1.0);
    t.metallicRoughness = (present & 4u) != 0u ? t.metallicRoughness : vec4(1.0);
    t.normal = (present & 8u) != 0u && length(normalSum) > 1e-6 ? normalize(normalSum) : normal;
    return t;
}

// ---- Outputs ----

#if defined(SHADOWMAP_PASS)
#define MATERIAL_WRITES_GBUFFER 0
#else
#define MATERIAL_WRITES_GBUFFER 1
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
#endif

void main()
{
    vtx_input.pos = fs_in.worldPosition;
    vtx_input.norm = normalize(fs_in.worldNormal);
    vtx_input.uv0 = fs_in.uv0;
    vtx_input.uv1 = fs_in.uv1;
    vtx_input.vColor = fs_in.color;
    vtx_input.id = fs_in.vertex;
    vtx_input.instance = fs_in.instance;

    MaterialPropertiesGPU material = fs_in.material;
    vec3 worldNormal = normalize(fs_in.worldNormal);
    vec3 localNormal = normalize(fs_in.localNormal);
    bool backFace = !gl_FrontFacing && (material.flags & MATERIAL_FLAG_DOUBLESIDED) != 0u;
    float facing = backFace ? -1.0 : 1.0;
    worldNormal *= facing;
    localNormal *= facing;
#if MATERIAL_WRITES_GBUFFER
    // Before the discard: the reads' derivatives need every pixel of a quad.
    // A flat-colour draw's colour is not tinted by whatever entry its index
    // falls on.
    TextureReads textures = materialReadTextures(material, worldNormal, fs_in.drawWords.w == 0u);
#endif
    if (getMaterialDiscard(material, fs_in.worldPosition, fs_in.localPosition, worldNormal, localNormal))
        discard;

#if MATERIAL_WRITES_GBUFFER
    vec4 albedo = fs_in.drawAlbedo * fs_in.color * textures.albedo;
    albedo = getMaterialAlbedo(material, albedo, fs_in.worldPosition, fs_in.localPosition, worldNormal, localNormal);

    vec3 emissive = material.emissive * material.emissive_factor * textures.emissive.rgb;
    emissive = getMaterialEmissive(material, emissive, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                   localNormal);

    // Green holds roughness and blue metalness.
    float roughness = material.roughness * textures.metallicRoughness.g;
    float metalness = getMaterialMetalness(material, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                           localNormal) *
                      textures.metallicRoughness.b;
    roughness = getMaterialRoughness(material, roughness, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                     localNormal);

    vec3 normal = textures.normal;
    normal = getMaterialNormal(material, normal, fs_in.worldPosition, fs_in.localPosition, worldNormal, localNormal);

    uint attributes = fs_in.drawWords.x | (backFace ? GBUFFER_ATTRIBUTE_BACK_FACE : 0u);
    outAlbedo = albedo;
    outNormal = gbufferPackNormal(normal, attributes);
    outMaterial = gbufferPackMaterial(metalness, roughness, fs_in.drawWords.y, fs_in.drawWords.z);
    outEmissive = vec4(emissive, 1.0);
#else
    gl_FragDepth = clamp(gl_FragCoord.z + material.shadowmap_bias, 0.0, 1.0);
#endif
}

#endif
