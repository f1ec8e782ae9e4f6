#version 460

// Geometry instancing: one thread per instance picks, from its own hash, one
// of the source's surfaces (object ids first_surface .. + surface_count), a
// triangle of it and a point on that triangle, and places the instance there
// with its y axis along the surface normal, turned about it at random and
// lifted by the surface distance.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#define INSTANCE_OUTPUT_WRITES_COUNT
#include <shaders/include/instance_output.glsl>

layout(std140) uniform InstancingGeneratorParamsBuffer
{
    int seed;
    uint first_surface;
    uint surface_count;
    float surface_distance;
    vec3 scale;
    int unused;
} params;

// ---- Reading the transformed geometry ----
// The shared buffers the renderers' Geometry pass fills this frame. The
// location buffer holds the frame's counts (word 1 vertices, word 2 indices)
// and from word 16 four words per surface: ~first index, index count,
// material, flags. Indices are absolute vertex numbers; a vertex is two vec4.
// The buffers' lengths are capacities, not counts.

struct TransformedVertex
{
    vec4 position;  // world space, w 1
    vec4 normal;    // world space, w the packed colour
};

layout(std430) readonly buffer TransformedDataLocationBuffer { uint words[]; } transformed_locations;
#include <shaders/materials/raytrace_vertices.glsl>
layout(std430) readonly buffer TransformedDataIndexBuffer { uint indices[]; } transformed_indices;

const uint kSurfaceHeaderWords = 16u;
const uint kSurfaceEntryWords = 4u;

uint transformedVertexCount()
{
    uint written = uint(transformed_locations.words.length()) > 1u ? transformed_locations.words[1] : 0u;
    return min(written, rt_vertex_entries() / 2u);
}

uint transformedIndexCount()
{
    uint written = uint(transformed_locations.words.length()) > 2u ? transformed_locations.words[2] : 0u;
    return min(written, uint(transformed_indices.indices.length()));
}

// First index and whole triangles of a surface submitted this frame; no
// triangles for a surface without an entry or outside what was written.
uvec2 surfaceRange(uint surface)
{
    uint words = uint(transformed_locations.words.length());
    if (words < kSurfaceHeaderWords || surface >= (words - kSurfaceHeaderWords) / kSurfaceEntryWords)
        return uvec2(0u);
    uint entry = kSurfaceHeaderWords + surface * kSurfaceEntryWords;
    uint count = transformed_locations.words[entry + 1u];
    uint first = ~transformed_locations.words[entry];
    uint written = transformedIndexCount();
    if (count == 0u || first >= written)
        return uvec2(0u);
    return uvec2(first, min(count, written - first) / 3u);
}

bool surfaceCorner(uint firstIndex, uint triangle, uint corner, out TransformedVertex vertex)
{
    uint v = transformed_indices.indices[firstIndex + triangle * 3u + corner];
    if (v >= transformedVertexCount())
        return false;
    vertex.position = rt_vertex_entry(v * 2u);
    vertex.normal = rt_vertex_entry(v * 2u + 1u);
    return true;
}

// ---- Placement ----

float unitFrom(uint h)
{
    return float(h >> 8u) * (1.0 / 16777216.0);
}

void main()
{
    uint index = gl_GlobalInvocationID.x;
    instanceWriteCount(index);
    if (int(index) >= instance_params.buffer_capacity || params.surface_count == 0u)
        return;
    uint h = instanceHash(index ^ instanceHash(uint(params.seed) + 0x9e3779b9u));
    uint surface = params.first_surface + h % params.surface_count;
    uvec2 range = surfaceRange(surface);
    uint triangles = range.y;
    if (triangles == 0u) {
        instanceWrite(index, mat4(0.0), vec4(1.0), index);
        return;
    }
    uint h1 = instanceHash(h + 1u), h2 = instanceHash(h + 2u), h3 = instanceHash(h + 3u);
    uint triangle = h1 % triangles;
    // Uniform over the triangle.
    float r1 = sqrt(unitFrom(h2)), r2 = unitFrom(h3);
    vec3 weights = vec3(1.0 - r1, r1 * (1.0 - r2), r1 * r2);
    TransformedVertex a, b, c;
    if (!surfaceCorner(range.x, triangle, 0u, a) || !surfaceCorner(range.x, triangle, 1u, b) ||
        !surfaceCorner(range.x, triangle, 2u, c)) {
        instanceWrite(index, mat4(0.0), vec4(1.0), index);
        return;
    }
    vec3 position = a.position.xyz * weights.x + b.position.xyz * weights.y + c.position.xyz * weights.z;
    vec3 normal = a.normal.xyz * weights.x + b.normal.xyz * weights.y + c.normal.xyz * weights.z;
    if (dot(normal, normal) < 1e-12)
        normal = cross(b.position.xyz - a.position.xyz, c.position.xyz - a.position.xyz);
    normal = dot(normal, normal) > 1e-12 ? normalize(normal) : vec3(0.0, 1.0, 0.0);

    vec3 helper = abs(normal.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 x = normalize(cross(helper, normal));
    vec3 z = cross(x, normal);
    float turn = unitFrom(instanceHash(h + 4u)) * 6.2831853;
    vec3 xt = x * cos(turn) + z * sin(turn);
    vec3 zt = cross(xt, normal);
    mat4 transform = mat4(vec4(xt * params.scale.x, 0.0), vec4(normal * params.scale.y, 0.0),
                          vec4(zt * params.scale.z, 0.0), vec4(position + normal * params.surface_distance, 1.0));
    instanceWrite(index, transform, vec4(1.0), index);
}
