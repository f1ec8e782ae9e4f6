#version 460

// A ray-marched surface inside the component's proxy box: a signed-distance
// sphere. Every covered pixel marches the view ray through the box (in the
// box's own space, where the box spans -0.5 .. 0.5) and writes the G-buffer
// at the first hit (DEFERRED_PASS) or only the depth (SHADOWMAP_PASS); with
// RAYMARCH_OUTPUT_DEPTH the hit's depth replaces the box face's, otherwise a
// hit behind the scene's depth ("sDepth") is dropped.
//
// Defines: STEPS (march steps, 64), EPSILON (hit distance, 0.001).
//
// Edit sceneSDF to draw something else; Param1 .. Param4, "Function Origin"
// and "Function Scale" arrive in `raymarch`.

#note rename Param1 Sphere radius

#include <shaders/materials/material_interface.glsl>
#include <shaders/gbuffer_encoding.glsl>

#ifndef STEPS
#define STEPS 64
#endif
#ifndef EPSILON
#define EPSILON 0.001
#endif

layout(std140) uniform RaymarchParamsBuffer
{
    vec3 function_scale;
    int show_bounding_box;
    vec3 function_origin;
    int clamp_to_volume;
    vec4 params;              // Param1 .. Param4
    int use_instance_origin;
    int image1_from_file;
    int image2_from_file;
    int gradient_row;         // -1 without a gradient
    float near_plane;
    float far_plane;
    float near_far_product;   // 2 near far
    float far_minus_near;
    int trace_inside;
} raymarch;

uniform sampler2D sImage1;
uniform sampler2D sImage2;
#ifndef RAYMARCH_OUTPUT_DEPTH
uniform sampler2D sDepth;
#endif

in VertexData { VERTEX_DATA_MEMBERS } fs_in;

#if defined(DEFERRED_PASS)
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
#endif

// Distance in function space: the box's space moved by "Function Origin"
// and divided by "Function Scale".
float sceneSDF(vec3 q)
{
    float radius = raymarch.params.x > 0.0 ? raymarch.params.x : 0.4;
    return length(q) - radius;
}

// Set once per pixel from the block: the reciprocal of "Function Scale" and
// its smallest magnitude (worked out once rather than at every step).
vec3 functionScaleInverse;
float functionDistanceScale;

vec3 toFunction(vec3 local)
{
    return (local - raymarch.function_origin) * functionScaleInverse;
}

// The distance in box units: a function-space distance shrinks or grows
// with the scale, so the smallest scale keeps the march from overshooting.
float boxDistance(vec3 local)
{
    return sceneSDF(toFunction(local)) * functionDistanceScale;
}

vec3 boxNormal(vec3 local)
{
    const vec2 e = vec2(0.0005, 0.0);
    return normalize(vec3(boxDistance(local + e.xyy) - boxDistance(local - e.xyy),
                          boxDistance(local + e.yxy) - boxDistance(local - e.yxy),
                          boxDistance(local + e.yyx) - boxDistance(local - e.yyx)));
}

void main()
{
    vec3 s = abs(raymarch.function_scale);
    functionScaleInverse = 1.0 / raymarch.function_scale;
    functionDistanceScale = min(s.x, min(s.y, s.z));

    // A perspective camera's rays leave its position; an orthographic one's
    // (a directional light) run parallel to its view axis.
    bool orthographic = transform.projection[3][3] > 0.5;
    vec3 forward = vec3(transform.view[0][2], transform.view[1][2], transform.view[2][2]);
    vec3 originWorld = orthographic ? fs_in.worldPosition - forward * (raymarch.far_plane + raymarch.near_plane)
                                    : transform.camera_position;
    vec3 directionWorld = orthographic ? forward : fs_in.worldPosition - originWorld;

    // The box's space (model, then instance) is affine, so the face point's
    // box position is exact and the ray follows from it through the flat
    // inverse the vertex stage hands on; nothing is read or inverted per pixel.
    mat3 toLocal = fs_in.worldToLocal;
    vec3 ro = fs_in.localPosition - toLocal * (fs_in.worldPosition - originWorld);
    vec3 rdBox = toLocal * directionWorld;
    float rdLength = length(rdBox);
    vec3 rd = rdBox / rdLength;

    // Where the ray is inside the box (slab test).
    vec3 inverseRd = 1.0 / rd;
    vec3 t0 = (-0.5 - ro) * inverseRd;
    vec3 t1 = (0.5 - ro) * inverseRd;
    vec3 tMin = min(t0, t1);
    vec3 tMax = max(t0, t1);
    float tEnter = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
    float tExit = min(min(tMax.x, tMax.y), tMax.z);

    float t = tEnter;
    float tLimit = raymarch.clamp_to_volume != 0 ? tExit : 3.0e38;
    bool hit = false;
    // The move into function space is affine: made once for the ray, so a
    // step costs one multiply-add more than the distance itself.
    vec3 qo = toFunction(ro);
    vec3 qd = rd * functionScaleInverse;
    for (int i = 0; i < STEPS; ++i) {
        float d = sceneSDF(qo + qd * t) * functionDistanceScale;
        if (d < EPSILON) {
            hit = true;
            break;
        }
        t += d;
        if (t > tLimit)
            break;
    }
    vec3 local = ro + rd * t;
    // A step of rd in the box is a step of directionWorld / rdLength in the world.
    vec3 world = originWorld + directionWorld * (t / rdLength);
    if (!hit) {
        if (raymarch.show_bounding_box == 0)
            discard;
        local = fs_in.localPosition;
        world = fs_in.worldPosition;
    }

    vec4 clip = transform.projection * (transform.view * vec4(world, 1.0));
    float depth = clip.z / clip.w;
#ifdef RAYMARCH_OUTPUT_DEPTH
    gl_FragDepth = depth;
#else
    if (depth > texelFetch(sDepth, ivec2(gl_FragCoord.xy), 0).r)
        discard;
#endif

    MaterialPropertiesGPU material = fs_in.material;
#if defined(DEFERRED_PASS)
    // Normals leave the box's space through the inverse's transpose.
    vec3 normal = hit ? normalize(transpose(toLocal) * boxNormal(local)) : -normalize(directionWorld);
    vec4 albedo = vec4(material.diffuse, 1.0 - material.transparency);
    if (raymarch.gradient_row >= 0)
        albedo.rgb *= globalSampleRow(s_Gradients, raymarch.gradient_row, local.y + 0.5).rgb;
    if (!hit)
        albedo.rgb *= 0.25;
    uint attributes = (material.flags & MATERIAL_FLAG_SHADOW_RECEIVE) != 0u ? GBUFFER_ATTRIBUTE_SHADOW_RECEIVE : 0u;
    outAlbedo = albedo;
    outNormal = gbufferPackNormal(normal, attributes);
    outMaterial = gbufferPackMaterial(material.metalness, material.roughness, uint(max(materialIndex, 0)),
                                      uint(componentTags));
    outEmissive = vec4(material.emissive * material.emissive_factor, 1.0);
#elif defined(SHADOWMAP_PASS) && defined(RAYMARCH_OUTPUT_DEPTH)
    gl_FragDepth = clamp(depth + material.shadowmap_bias, 0.0, 1.0);
#endif
}
