#version 460

// The frame's shared transformed geometry: five entry points, one per
// program, each chosen by a define that renames it to `main`.
//
//   mainInitializeRTStructures          clears the partition buckets and the
//                                       face-list node count (PASS_1)
//   mainSubmitSurface                   one thread per triangle and instance
//   mainCalculateBoundingBoxForSurface  one thread per triangle and instance
//   mainFinalizeBoundingBox             one thread
//   mainGenerateDrawIndirectCommands    one group over all surfaces
//
// Layouts (all words 32-bit):
//   "TransformedDataGeometryBuffer"  a vertex is two vec4: (world position, 1)
//                                    and (world normal, packed unorm RGBA colour);
//                                    three ranges (raytrace_vertices.glsl)
//   "TransformedDataIndexBuffer"     absolute vertex numbers, three per face
//   "TransformedDataFacesBuffer"     the surface of each face
//   "TransformedDataLocationBuffer"  word 0: first vertex of the object last
//                                    transformed; 1: first free vertex; 2: next
//                                    free index; from word 16 four words per
//                                    surface: ~first index (kept by atomicMax,
//                                    so the smallest first index wins), index
//                                    count, material index, flags (1 voxelize,
//                                    2 ray trace)
//   "BBoxBuffer"                     words 0..5: ray-trace min, max and 6..11:
//                                    voxel min, max, as order-preserving keys;
//                                    words 16..23: final ray-trace box (vec4 min,
//                                    vec4 max), 24..31: final voxel box
// Capacities are the buffers' own lengths: nothing is written past them.

#if defined(mainSubmitSurface) || defined(mainCalculateBoundingBoxForSurface) || \
    defined(mainGenerateDrawIndirectCommands) || defined(mainInitializeRTStructures)
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
#endif

layout(std140) uniform TransformGeometryParamsBuffer
{
    uvec4 layout_words;
    uint word16;
    uint word20;
    uint unused24;
    uint unused28;
    uint surface_count;
    uint surfaces_since_vertices;
    uint voxelize;
    uint raytrace;
    uint material_index;
    uint slot;
    uint unused56;
    uint has_normals;
    uint finalize_word;
    uint voxelizer_automatic_bounds;
    uint unused72;
    uint compute_bounds;
    vec4 corners[4];
} params;

layout(std430) buffer TransformedDataLocationBuffer { uint words[]; } locations;
layout(std430) buffer BBoxBuffer { uint words[]; } bbox;

const uint kHeaderWords = 16u;
const uint kEntryWords = 4u;

bool surfaceEntry(uint surface, out uint entry)
{
    entry = kHeaderWords + surface * kEntryWords;
    return entry + kEntryWords <= uint(locations.words.length());
}

uint orderedKey(float value)
{
    uint bits = floatBitsToUint(value);
    return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}

float fromOrderedKey(uint key)
{
    return uintBitsToFloat((key & 0x80000000u) != 0u ? key & 0x7fffffffu : ~key);
}

#if defined(mainSubmitSurface) || defined(mainCalculateBoundingBoxForSurface)

#include "geometry_information.glsl"

layout(std140) uniform InstanceParamsBuffer
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
} instance_params;

#include <shaders/materials/raytrace_vertices.glsl>
layout(std430) buffer TransformedDataIndexBuffer { uint indices[]; } transformed_indices;

uint threadIndex()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    return group * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}

uint instanceCount()
{
    return uint(max(instance_params.instance_count, 0));
}

#endif

#ifdef mainSubmitSurface

layout(std430) readonly buffer IndexBuffer { uint indices[]; } slot_indices;
layout(std430) buffer TransformedDataFacesBuffer { uint faces[]; } transformed_faces;

void mainSubmitSurface()
{
    uint triangles = params.slot < 64u ? geometry_info.slot_triangles[params.slot] : 0u;
    uint instances = instanceCount();
    uint t = threadIndex();
    if (triangles == 0u || t >= triangles * instances)
        return;
    uint instance = t / triangles;
    uint triangle = t - instance * triangles;
    uint vertexCount = geometry_info.vertex_count;
    uint base = locations.words[0];
    // The object's vertices end here; a later object starts past them.
    atomicMax(locations.words[1], base + vertexCount * instances);

    uint entry;
    if (!surfaceEntry(params.surface_count, entry))
        return;
    if (t == 0u) {
        locations.words[entry + 2u] = params.material_index;
        locations.words[entry + 3u] = (params.voxelize != 0u ? 1u : 0u) | (params.raytrace != 0u ? 2u : 0u);
    }

    uint first = atomicAdd(locations.words[2], 3u);
    if (first + 3u > uint(transformed_indices.indices.length()) || first / 3u >= uint(transformed_faces.faces.length()))
        return;
    uvec3 local = uvec3(slot_indices.indices[triangle * 3u], slot_indices.indices[triangle * 3u + 1u],
                        slot_indices.indices[triangle * 3u + 2u]);
    uvec3 global = uvec3(base + instance * vertexCount) + local;
    uint vertexCapacity = rt_vertex_entries() / 2u;
    // A face naming a vertex that was not transformed collapses to a point.
    if (any(greaterThanEqual(local, uvec3(vertexCount))) || any(greaterThanEqual(global, uvec3(vertexCapacity))))
        global = uvec3(0u);
    transformed_indices.indices[first] = global.x;
    transformed_indices.indices[first + 1u] = global.y;
    transformed_indices.indices[first + 2u] = global.z;
    transformed_faces.faces[first / 3u] = params.surface_count;
    atomicMax(locations.words[entry], ~first);
    atomicAdd(locations.words[entry + 1u], 3u);
}

#endif

#ifdef mainCalculateBoundingBoxForSurface

void mainCalculateBoundingBoxForSurface()
{
    uint entry;
    if (!surfaceEntry(params.surface_count, entry))
        return;
    uint count = locations.words[entry + 1u];
    uint t = threadIndex();
    if (t * 3u >= count)
        return;
    uint first = ~locations.words[entry] + t * 3u;
    vec3 lo = vec3(3.0e38);
    vec3 hi = vec3(-3.0e38);
    for (uint k = 0u; k < 3u; ++k) {
        uint v = transformed_indices.indices[first + k] * 2u;
        vec3 p = rt_vertex_entry(v).xyz;
        lo = min(lo, p);
        hi = max(hi, p);
    }
    // Ray-traced surfaces feed the ray tracer's box; voxelized ones the
    // voxelizer's box while its bounds are automatic.
    for (uint pass = 0u; pass < 2u; ++pass) {
        bool wanted = pass == 0u ? params.raytrace != 0u
                                 : (params.voxelize != 0u && params.voxelizer_automatic_bounds != 0u);
        uint box = pass == 0u ? 0u : 6u;
        if (!wanted)
            continue;
        for (uint c = 0u; c < 3u; ++c) {
            atomicMin(bbox.words[box + c], orderedKey(lo[c]));
            atomicMax(bbox.words[box + 3u + c], orderedKey(hi[c]));
        }
    }
}

#endif

#ifdef mainFinalizeBoundingBox

void finalBox(uint accumulator, uint target, vec3 fallbackMin, vec3 fallbackMax, bool useAccumulated)
{
    vec3 lo = vec3(fromOrderedKey(bbox.words[accumulator]), fromOrderedKey(bbox.words[accumulator + 1u]),
                   fromOrderedKey(bbox.words[accumulator + 2u]));
    vec3 hi = vec3(fromOrderedKey(bbox.words[accumulator + 3u]), fromOrderedKey(bbox.words[accumulator + 4u]),
                   fromOrderedKey(bbox.words[accumulator + 5u]));
    // Nothing accumulated (or no automatic bounds): the given corners.
    if (!useAccumulated || !all(lessThanEqual(lo, hi))) {
        lo = min(fallbackMin, fallbackMax);
        hi = max(fallbackMin, fallbackMax);
    }
    // A flat box would divide by zero in the grid mapping.
    hi = max(hi, lo + vec3(1.0e-3));
    for (uint c = 0u; c < 3u; ++c) {
        bbox.words[target + c] = floatBitsToUint(lo[c]);
        bbox.words[target + 4u + c] = floatBitsToUint(hi[c]);
    }
    bbox.words[target + 3u] = floatBitsToUint(1.0);
    bbox.words[target + 7u] = floatBitsToUint(1.0);
}

void mainFinalizeBoundingBox()
{
    finalBox(0u, 16u, params.corners[0].xyz, params.corners[1].xyz, true);
    finalBox(6u, 24u, params.corners[2].xyz, params.corners[3].xyz, params.voxelizer_automatic_bounds != 0u);
}

#endif

#ifdef mainGenerateDrawIndirectCommands

// Five words per command: count, instances, first index, base vertex, base instance.
layout(std430) writeonly buffer TransformedDataDrawIndirectParamsBuffer { uint words[]; } commands;
layout(std430) readonly buffer TransformedDataIndexBuffer { uint indices[]; } transformed_indices;

void mainGenerateDrawIndirectCommands()
{
    uint capacity = uint(commands.words.length()) / 5u;
    uint indexCapacity = uint(transformed_indices.indices.length());
    uint wanted = (params.voxelize != 0u ? 1u : 0u) | (params.raytrace != 0u ? 2u : 0u);
    for (uint i = gl_LocalInvocationID.x; i < min(params.surface_count, capacity); i += gl_WorkGroupSize.x) {
        uint entry;
        uint count = 0u;
        uint first = 0u;
        uint flags = 0u;
        if (surfaceEntry(i, entry)) {
            count = locations.words[entry + 1u];
            first = count == 0u ? 0u : ~locations.words[entry];
            flags = locations.words[entry + 3u];
        }
        first = min(first, indexCapacity);
        count = min(count, indexCapacity - first);
        commands.words[i * 5u + 0u] = count;
        commands.words[i * 5u + 1u] = (flags & wanted) != 0u && count != 0u ? 1u : 0u;
        commands.words[i * 5u + 2u] = first;
        commands.words[i * 5u + 3u] = 0u;
        commands.words[i * 5u + 4u] = 0u;
    }
}

#endif

#ifdef mainInitializeRTStructures

layout(std430) buffer BucketData { uint words[]; } buckets;
// Only word 0, which lies in the first of the lists' ranges.
layout(std430) buffer FacesLinkedListBuffer { uint words[]; } face_list;

// One group does the work; the ray tracer's partition dispatches 32^3.
void mainInitializeRTStructures()
{
    if (gl_WorkGroupID != uvec3(0u))
        return;
    for (uint i = gl_LocalInvocationID.x; i < uint(buckets.words.length()); i += gl_WorkGroupSize.x)
        buckets.words[i] = 0u;
    // The partition's node count starts again.
    if (gl_LocalInvocationID.x == 0u)
        face_list.words[0] = 0u;
}

#endif
