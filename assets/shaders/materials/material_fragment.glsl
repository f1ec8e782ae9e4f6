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

// Texture coordinates and weights of up to three projections.
struct Mapping
{
    vec2 uv[3];
    vec3 weight;
};

Mapping materialMapping(MaterialPropertiesGPU material)
{
    Mapping m;
    vec3 p = fs_in.localPosition * material.triplanar_scale;
    vec3 n = abs(normalize(fs_in.localNormal));
#if defined(MATERIAL_BOX_MAPPING)
    // The dominant axis of the object-space normal picks the cube face.
    m.uv[0] = n.x >= n.y && n.x >= n.z ? p.zy : (n.y >= n.z ? p.xz : p.xy);
    m.uv[0] = m.uv[0] * 0.5 + 0.5;
    m.uv[1] = m.uv[0];
    m.uv[2] = m.uv[0];
    m.weight = vec3(1.0, 0.0, 0.0);
#else
    if ((material.flags & MATERIAL_FLAG_TRIPLANAR) != 0u) {
        vec3 w = pow(n, vec3(4.0));
        m.weight = w / max(w.x + w.y + w.z, 1e-6);
        m.uv[0] = p.zy;
        m.uv[1] = p.xz;
        m.uv[2] = p.xy;
    } else {
        m.uv[0] = fs_in.uv0;
        m.uv[1] = fs_in.uv0;
        m.uv[2] = fs_in.uv0;
        m.weight = vec3(1.0, 0.0, 0.0);
    }
#endif
    return m;
}

vec4 materialSample(int index, Mapping m)
{
    if (index < 0 || index >= MATERIAL_TEXTURE_COUNT)
        return vec4(1.0);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 3; ++i) {
        if (m.weight[i] > 0.0)
            sum += m.weight[i] * texture(material_textures[index], m.uv[i]);
    }
    return sum;
}

// Tangent frame from screen-space derivatives: no tangents are stored.
vec3 materialPerturbNormal(vec3 normal, vec3 tangentNormal, vec2 uv)
{
    vec3 dp1 = dFdx(fs_in.worldPosition);
    vec3 dp2 = dFdy(fs_in.worldPosition);
    vec2 duv1 = dFdx(uv);
    vec2 duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, normal);
    vec3 dp1perp = cross(normal, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return normalize(mat3(t * scale, b * scale, normal) * tangentNormal);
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
    Mapping mapping = materialMapping(material);
    // A flat-colour draw owns no table entry: whatever entry its index falls
    // on must not tint it.
    vec4 albedo = colorDiffuse * fs_in.color;
    if (materialId != 1) {
        albedo = vec4(material.diffuse, 1.0 - material.transparency) * fs_in.color;
        albedo *= materialSample(material.albedo_sampler, mapping);
    }
    albedo = getMaterialAlbedo(material, albedo, fs_in.worldPosition, fs_in.localPosition, worldNormal, localNormal);

    vec3 emissive = material.emissive * material.emissive_factor;
    if (material.emissive_sampler >= 0)
        emissive *= materialSample(material.emissive_sampler, mapping).rgb;
    emissive = getMaterialEmissive(material, emissive, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                   localNormal);

    float roughness = material.roughness;
    float metalness = getMaterialMetalness(material, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                           localNormal);
    if (material.metallic_roughness_sampler >= 0) {
        // Green holds roughness and blue metalness.
        vec4 mr = materialSample(material.metallic_roughness_sampler, mapping);
        roughness *= mr.g;
        metalness *= mr.b;
    }
    roughness = getMaterialRoughness(material, roughness, fs_in.worldPosition, fs_in.localPosition, worldNormal,
                                     localNormal);

    vec3 normal = worldNormal;
    if (material.normal_sampler >= 0 && material.normal_factor > 0.0) {
        vec3 tangentNormal = materialSample(material.normal_sampler, mapping).xyz * 2.0 - 1.0;
        tangentNormal.xy *= material.normal_factor;
        normal = materialPerturbNormal(worldNormal, tangentNormal, mapping.uv[0]);
    }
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
