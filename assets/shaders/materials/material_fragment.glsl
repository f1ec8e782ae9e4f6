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

// Texture coordinates of up to three projections, their screen-space
// derivatives and weights. The derivatives are taken once, from the
// interpolated inputs, before anything branches on the material record: a
// helper pixel is not promised the record's values, and a derivative across a
// branch it took differently would be garbage.
struct Mapping
{
    vec2 uv[3];
    vec2 dx[3];
    vec2 dy[3];
    vec3 weight;
    int count;  // projections in use: 3 tri-planar, else 1
};

// Derivatives of the interpolated inputs, taken at the top of main.
struct InputDerivatives
{
    vec3 worldPositionDx, worldPositionDy;
    vec3 localPositionDx, localPositionDy;
    vec2 uvDx, uvDy;
};

InputDerivatives materialInputDerivatives()
{
    InputDerivatives d;
    d.worldPositionDx = dFdx(fs_in.worldPosition);
    d.worldPositionDy = dFdy(fs_in.worldPosition);
    d.localPositionDx = dFdx(fs_in.localPosition);
    d.localPositionDy = dFdy(fs_in.localPosition);
    d.uvDx = dFdx(fs_in.uv0);
    d.uvDy = dFdy(fs_in.uv0);
    return d;
}

Mapping materialMapping(MaterialPropertiesGPU material, InputDerivatives d)
{
    vec3 positionDx = d.localPositionDx;
    vec3 positionDy = d.localPositionDy;
    vec2 uvDx = d.uvDx;
    vec2 uvDy = d.uvDy;

    Mapping m;
    vec3 p = fs_in.localPosition * material.triplanar_scale;
    vec3 pdx = positionDx * material.triplanar_scale;
    vec3 pdy = positionDy * material.triplanar_scale;
    vec3 n = abs(normalize(fs_in.localNormal));
#if defined(MATERIAL_BOX_MAPPING)
    // The dominant axis of the object-space normal picks the cube face.
    if (n.x >= n.y && n.x >= n.z) {
        m.uv[0] = p.zy; m.dx[0] = pdx.zy; m.dy[0] = pdy.zy;
    } else if (n.y >= n.z) {
        m.uv[0] = p.xz; m.dx[0] = pdx.xz; m.dy[0] = pdy.xz;
    } else {
        m.uv[0] = p.xy; m.dx[0] = pdx.xy; m.dy[0] = pdy.xy;
    }
    m.uv[0] = m.uv[0] * 0.5 + 0.5;
    m.dx[0] *= 0.5;
    m.dy[0] *= 0.5;
    for (int i = 1; i < 3; ++i) {
        m.uv[i] = m.uv[0]; m.dx[i] = m.dx[0]; m.dy[i] = m.dy[0];
    }
    m.weight = vec3(1.0, 0.0, 0.0);
    m.count = 1;
#else
    if ((material.flags & MATERIAL_FLAG_TRIPLANAR) != 0u) {
        vec3 w = pow(n, vec3(4.0));
        m.weight = w / max(w.x + w.y + w.z, 1e-6);
        m.uv[0] = p.zy; m.dx[0] = pdx.zy; m.dy[0] = pdy.zy;
        m.uv[1] = p.xz; m.dx[1] = pdx.xz; m.dy[1] = pdy.xz;
        m.uv[2] = p.xy; m.dx[2] = pdx.xy; m.dy[2] = pdy.xy;
        m.count = 3;
    } else {
        for (int i = 0; i < 3; ++i) {
            m.uv[i] = fs_in.uv0; m.dx[i] = uvDx; m.dy[i] = uvDy;
        }
        m.weight = vec3(1.0, 0.0, 0.0);
        m.count = 1;
    }
#endif
    return m;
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
    return normalize(mat3(t * scale, b * scale, normal) * tangentNormal);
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
// a loop that runs once per texture and projection: a software rasteriser
// runs every read a program holds for every pixel, taken or not.
TextureReads materialReadTextures(MaterialPropertiesGPU material, Mapping m, vec3 normal, InputDerivatives d,
                                  bool albedoWanted)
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
    // The count depends on the record, so the compiler keeps the loop (and
    // its one read) instead of unrolling it.
    uint pending = present;
    int projection = 0;
    while (pending != 0u) {
        int kind = findLSB(pending) & 3;
        int unit = clamp(kind == 0 ? index.x : kind == 1 ? index.y : kind == 2 ? index.z : index.w, 0,
                         MATERIAL_TEXTURE_COUNT - 1);
        vec2 uv = projection == 0 ? m.uv[0] : projection == 1 ? m.uv[1] : m.uv[2];
        vec2 dx = projection == 0 ? m.dx[0] : projection == 1 ? m.dx[1] : m.dx[2];
        vec2 dy = projection == 0 ? m.dy[0] : projection == 1 ? m.dy[1] : m.dy[2];
        float weight = projection == 0 ? m.weight.x : projection == 1 ? m.weight.y : m.weight.z;
        vec4 texel = textureGrad(material_textures[unit], uv, dx, dy);
        // Weights vary from pixel to pixel: a branch on them, not a continue,
        // keeps the loop's count the same for every pixel of a draw.
        if (weight > 0.0) {
            if (kind == 0)
                t.albedo += weight * texel;
            else if (kind == 1)
                t.emissive += weight * texel;
            else if (kind == 2)
                t.metallicRoughness += weight * texel;
            else {
                vec3 tangentNormal = texel.xyz * 2.0 - 1.0;
                tangentNormal.xy *= material.normal_factor;
                normalSum += weight * materialPerturbNormal(normal, tangentNormal, d.worldPositionDx,
                                                             d.worldPositionDy, dx, dy);
            }
        }
        if (++projection == m.count) {
            projection = 0;
            pending &= pending - 1u;
        }
    }

    if ((present & 1u) == 0u)
        t.albedo = vec4(1.0);
    if ((present & 2u) == 0u)
        t.emissive = vec4(1.0);
    if ((present & 4u) == 0u)
        t.metallicRoughness = vec4(1.0);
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

    // Before any branch or discard (see Mapping).
    InputDerivatives derivatives = materialInputDerivatives();
    MaterialPropertiesGPU material = materialCurrent();
    vec3 worldNormal = normalize(fs_in.worldNormal);
    vec3 localNormal = normalize(fs_in.localNormal);
    bool backFace = !gl_FrontFacing && (material.flags & MATERIAL_FLAG_DOUBLESIDED) != 0u;
    if (backFace) {
        worldNormal = -worldNormal;
        localNormal = -localNormal;
    }
    if (getMaterialDiscard(material, fs_in.worldPosition, fs_in.localPosition, worldNormal, localNormal))
        discard;

#if MATERIAL_WRITES_GBUFFER
    Mapping mapping = materialMapping(material, derivatives);
    TextureReads textures = materialReadTextures(material, mapping, worldNormal, derivatives, materialId != 1);
    // A flat-colour draw owns no table entry: whatever entry its index falls
    // on must not tint it.
    vec4 albedo = colorDiffuse * fs_in.color;
    if (materialId != 1)
        albedo = vec4(material.diffuse, 1.0 - material.transparency) * fs_in.color * textures.albedo;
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

    uint attributes = 0u;
    if ((material.flags & MATERIAL_FLAG_SHADOW_RECEIVE) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_SHADOW_RECEIVE;
    if ((material.flags & MATERIAL_FLAG_FLAT) != 0u || materialId == 1)
        attributes |= GBUFFER_ATTRIBUTE_FLAT;
    if ((material.flags & MATERIAL_FLAG_REFLECTIVE) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_REFLECTIVE;
    if ((material.flags & MATERIAL_FLAG_SSR) != 0u)
        attributes |= GBUFFER_ATTRIBUTE_SSR;
    if (backFace)
        attributes |= GBUFFER_ATTRIBUTE_BACK_FACE;

    outAlbedo = albedo;
    outNormal = gbufferPackNormal(normal, attributes);
    outMaterial = gbufferPackMaterial(metalness, roughness, uint(max(materialIndex, 0)), uint(componentTags));
    outEmissive = vec4(emissive, 1.0);
#else
    gl_FragDepth = clamp(gl_FragCoord.z + material.shadowmap_bias, 0.0, 1.0);
#endif
}

#endif
