#version 460

// "raytrace_simple": its surfaces are written to the G-buffer like the mesh
// materials' (RAYTRACE_PASS), and to shadow maps (SHADOWMAP_PASS). The ray
// tracer's clones (PROXY_PASS_STENCIL_PRIMID) are full-screen passes over
// the stencil-marked pixels instead:
//   GLASS_REFLECTION_PASS  the primary ray's Fresnel term into "raytrace_fresnel"
//   MAX_BOUNCES = n        a reflected ray traced through the partition grid
//                          for up to n segments; the light pass mixes the
//                          result in: rgb the reflected light, alpha 0 where
//                          the first ray hit, 1 where it missed (the light
//                          pass then uses its environment map).
// The grid (see partition_raytrace.fsh): 64 x 64 x 128 cells over the ray-
// trace box (words 16..23 of "BBoxBuffer"); level 0 of "GridMarkers" holds
// each cell's first face-list node + 1, level 2 marks 4^3 blocks holding any.

#if defined(PROXY_PASS_STENCIL_PRIMID) && !defined(GEOMETRY_PASS)

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/light_properties.glsl>
#include <shaders/materials/raytrace_buffers.glsl>
#include <shaders/materials/raytrace_face_lists.glsl>

#ifndef MAX_BOUNCES
#define MAX_BOUNCES 1
#endif

layout(std140, row_major) uniform RTSetupBuffer {
    mat4 projection;
    mat4 camera_world;
    vec3 camera_position;
    uint resolution_divisor;
    float tan_aspect;
    float tan_fov;
    uint reserved152;
    uint reserved156;
    vec4 near_far;
    float trace_range;
    float roughness_clamp;
    uint light_count;
    uint reserved188;
    uint reserved192;
} rt;

layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;

uniform samplerCube s_reflection;
uniform usampler3D s_grid_marker;
uniform sampler2D sTextureDepth;
layout(r32ui) readonly uniform uimage2D imNormalMaterial;
layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;
layout(rgba16f) readonly uniform image2D imAlbedo;

in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

const ivec3 kGrid = ivec3(64, 64, 128);
const uint kMaxListSteps = 4096u;

struct Hit {
    float t;
    uint face;
    vec2 uv;  // barycentric weights of the face's second and third corners
};

MaterialPropertiesGPU materialRecord(uint index)
{
    uint count = uint(materials.material_properties.length());
    return materials.material_properties[count == 0u ? 0u : min(index, count - 1u)];
}

uint vertexIndex(uint face, uint k)
{
    uint i = face * 3u + k;
    return i < uint(transformed_indices.data.length()) ? transformed_indices.data[i] : 0u;
}

vec3 vertexPosition(uint face, uint k)
{
    uint v = vertexIndex(face, k);
    return v * 2u < rt_vertex_entries() ? rt_vertex_entry(v * 2u).xyz : vec3(0.0);
}

vec3 vertexNormal(uint face, uint k)
{
    uint v = vertexIndex(face, k);
    return v * 2u + 1u < rt_vertex_entries() ? rt_vertex_entry(v * 2u + 1u).xyz : vec3(0.0);
}

vec4 vertexColor(uint face, uint k)
{
    uint v = vertexIndex(face, k);
    return v * 2u + 1u < rt_vertex_entries() ? unpackUnorm4x8(floatBitsToUint(rt_vertex_entry(v * 2u + 1u).w))
                                             : vec4(1.0);
}

// Distance along the ray to the triangle and the hit's barycentric weights
// (u, v) of its second and third corners; x is -1 on a miss.
vec3 intersect(vec3 origin, vec3 dir, uint face)
{
    vec3 a = vertexPosition(face, 0u);
    vec3 e1 = vertexPosition(face, 1u) - a;
    vec3 e2 = vertexPosition(face, 2u) - a;
    vec3 p = cross(dir, e2);
    float det = dot(e1, p);
    if (abs(det) < 1e-12)
        return vec3(-1.0);
    float inv = 1.0 / det;
    vec3 s = origin - a;
    float u = dot(s, p) * inv;
    if (u < 0.0 || u > 1.0)
        return vec3(-1.0);
    vec3 q = cross(s, e1);
    float v = dot(dir, q) * inv;
    if (v < 0.0 || u + v > 1.0)
        return vec3(-1.0);
    return vec3(dot(e2, q) * inv, u, v);
}

// Walks the grid cell by cell along the ray; the nearest face in the first
// cell that holds a hit before the cell's exit wins.
bool trace(vec3 origin, vec3 dir, float maxT, out Hit hit)
{
    hit.t = maxT;
    hit.face = 0u;
    hit.uv = vec2(0.0);
    vec3 lo = vec3(uintBitsToFloat(bbox.words[16]), uintBitsToFloat(bbox.words[17]), uintBitsToFloat(bbox.words[18]));
    vec3 hi = vec3(uintBitsToFloat(bbox.words[20]), uintBitsToFloat(bbox.words[21]), uintBitsToFloat(bbox.words[22]));
    vec3 safeDir = mix(dir, vec3(1e-20), equal(dir, vec3(0.0)));
    vec3 inv = 1.0 / safeDir;
    vec3 ta = (lo - origin) * inv;
    vec3 tb = (hi - origin) * inv;
    float tEnter = max(max(min(ta.x, tb.x), min(ta.y, tb.y)), max(min(ta.z, tb.z), 0.0));
    float tLeave = min(min(max(ta.x, tb.x), max(ta.y, tb.y)), min(max(ta.z, tb.z), maxT));
    if (tEnter > tLeave)
        return false;
    vec3 cellSize = (hi - lo) / vec3(kGrid);
    float eps = 1e-4 * min(cellSize.x, min(cellSize.y, cellSize.z));
    vec3 start = origin + dir * tEnter;
    ivec3 cell = clamp(ivec3(floor((start - lo) / cellSize)), ivec3(0), kGrid - 1);
    ivec3 stepDir = ivec3(sign(safeDir));
    vec3 nextBoundary = lo + (vec3(cell) + vec3(greaterThan(stepDir, ivec3(0)))) * cellSize;
    vec3 tMax = (nextBoundary - origin) * inv;
    vec3 tDelta = abs(cellSize * inv);
    uint capacity = rt_face_list_capacity();
    bool found = false;
    for (int steps = 0; steps < kGrid.x + kGrid.y + kGrid.z + 3; ++steps) {
        float tExit = min(tMax.x, min(tMax.y, tMax.z));
        if (texelFetch(s_grid_marker, cell / 4, 2).r != 0u) {
            uint node = texelFetch(s_grid_marker, cell, 0).r;
            for (uint n = 0u; node != 0u && node <= capacity && n < kMaxListSteps; ++n) {
                uint face = rt_face_list_load(1u + (node - 1u) * 2u);
                vec3 h = intersect(origin, dir, face);
                if (h.x > eps && h.x < hit.t) {
                    hit.t = h.x;
                    hit.face = face;
                    hit.uv = h.yz;
                    found = true;
                }
                node = rt_face_list_load(2u + (node - 1u) * 2u);
            }
            if (found && hit.t <= tExit + eps)
                return true;
        }
        if (tExit > tLeave)
            break;
        if (tMax.x <= tMax.y && tMax.x <= tMax.z) {
            cell.x += stepDir.x;
            tMax.x += tDelta.x;
        } else if (tMax.y <= tMax.z) {
            cell.y += stepDir.y;
            tMax.y += tDelta.y;
        } else {
            cell.z += stepDir.z;
            tMax.z += tDelta.z;
        }
        if (any(lessThan(cell, ivec3(0))) || any(greaterThanEqual(cell, kGrid)))
            break;
    }
    return found;
}

vec3 environment(vec3 dir)
{
    return textureLod(s_reflection, dir, 0.0).rgb;
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 full = pixel * int(max(rt.resolution_divisor, 1u));
    ivec2 size = textureSize(sTextureDepth, 0);
    float depth = texelFetch(sTextureDepth, pixel, 0).r;
    if (deferredIsBackground(depth)) {
        outColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(size) * 2.0 - 1.0;
    vec3 rayCam = vec3(ndc.x / rt.projection[0][0], ndc.y / rt.projection[1][1], 1.0);
    float viewDepth = deferredViewDepth(depth, rt.near_far);
    vec3 position = (rt.camera_world * vec4(rayCam * viewDepth, 1.0)).xyz;
    vec3 normal = gbufferUnpackNormal(imageLoad(imNormalMaterial, full).r);
    uvec4 tags = imageLoad(imMetalnessRoughnessMaterialTags, full);
    vec3 incoming = normalize(position - rt.camera_position);
    if (dot(normal, incoming) > 0.0)
        normal = -normal;

#ifdef GLASS_REFLECTION_PASS
    // Schlick's term for the primary ray.
    vec3 albedo = imageLoad(imAlbedo, full).rgb;
    vec3 f0 = mix(vec3(0.04), albedo, gbufferUnpackMetalness(tags));
    float c = clamp(dot(-incoming, normal), 0.0, 1.0);
    outColor = vec4(f0 + (1.0 - f0) * pow(1.0 - c, 5.0), 1.0);
#else
    float roughness = gbufferUnpackRoughness(tags);
    if (rt.roughness_clamp > 0.0 && roughness > rt.roughness_clamp) {
        outColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 cellSize = vec3(uintBitsToFloat(bbox.words[20]) - uintBitsToFloat(bbox.words[16]),
                         uintBitsToFloat(bbox.words[21]) - uintBitsToFloat(bbox.words[17]),
                         uintBitsToFloat(bbox.words[22]) - uintBitsToFloat(bbox.words[18])) / vec3(kGrid);
    vec3 origin = position + normal * (0.05 * min(cellSize.x, min(cellSize.y, cellSize.z)) + 1e-4 * viewDepth);
    vec3 dir = reflect(incoming, normal);
    vec3 forward = normalize((rt.camera_world * vec4(0.0, 0.0, 1.0, 0.0)).xyz);
    vec3 throughput = vec3(1.0);
    vec3 color = vec3(0.0);
    float missed = 1.0;
    for (int bounce = 0; bounce < MAX_BOUNCES; ++bounce) {
        Hit hit;
        if (!trace(origin, dir, rt.trace_range, hit)) {
            // The first miss is left to the light pass's own map.
            if (bounce > 0)
                color += throughput * environment(dir);
            break;
        }
        if (bounce == 0)
            missed = 0.0;
        vec3 a = vertexPosition(hit.face, 0u);
        vec3 n = normalize(cross(vertexPosition(hit.face, 1u) - a, vertexPosition(hit.face, 2u) - a));
        if (dot(n, dir) > 0.0)
            n = -n;
        // Shaded as on screen, with the corners' normals and colours
        // interpolated; the face's own normal carries the next ray.
        vec3 weights = vec3(1.0 - hit.uv.x - hit.uv.y, hit.uv);
        vec3 smoothNormal = weights.x * vertexNormal(hit.face, 0u) + weights.y * vertexNormal(hit.face, 1u) +
                            weights.z * vertexNormal(hit.face, 2u);
        vec3 shading = dot(smoothNormal, smoothNormal) > 1e-12 ? normalize(smoothNormal) : n;
        if (dot(shading, n) < 0.0)
            shading = -shading;
        vec4 corners = weights.x * vertexColor(hit.face, 0u) + weights.y * vertexColor(hit.face, 1u) +
                       weights.z * vertexColor(hit.face, 2u);
        uint surface = hit.face < uint(transformed_faces.data.length()) ? transformed_faces.data[hit.face] : 0u;
        uint entry = 16u + surface * 4u + 2u;
        uint index = entry < uint(transformed_locations.data.length()) ? transformed_locations.data[entry] : 0u;
        MaterialPropertiesGPU m = materialRecord(index);
        vec3 point = origin + dir * hit.t;
        vec3 hitAlbedo = m.diffuse * corners.rgb;
        vec3 emissive = m.emissive * m.emissive_factor;
        LightSurface s;
        s.position = point;
        s.normal = shading;
        s.view = -dir;
        s.diffuse = hitAlbedo * (1.0 - m.metalness);
        s.f0 = mix(vec3(0.04), hitAlbedo, m.metalness);
        s.roughness = m.roughness;
        // Shadow cascades are chosen by the depth along the camera's axis,
        // as for the surface seen directly.
        s.view_depth = dot(point - rt.camera_position, forward);
        s.shadow_bias = m.shadowmap_bias;
        s.receives_shadows = (m.flags & MATERIAL_FLAG_SHADOW_RECEIVE) != 0u;
        vec3 lit = lightAccumulate(s, rt.light_count) + emissive;
        lit += s.diffuse * textureLod(s_reflection, shading, 8.0).rgb;
        // A flat material shows unlit on screen: its albedo and emission.
        if ((m.flags & MATERIAL_FLAG_FLAT) != 0u)
            lit = hitAlbedo + emissive;
        color += throughput * lit;
        // Only mirrors carry the ray on.
        if ((m.flags & (MATERIAL_FLAG_RAYTRACE | MATERIAL_FLAG_REFLECTIVE)) == 0u)
            break;
        throughput *= s.f0;
        origin = point + n * (0.05 * min(cellSize.x, min(cellSize.y, cellSize.z)));
        dir = reflect(dir, n);
    }
    outColor = vec4(color, missed);
#endif
}

#else

#include "material_fragment.glsl"

#endif
