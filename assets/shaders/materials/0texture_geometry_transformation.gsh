#version 460

// Geometry pass: the vertex stage draws one point per vertex and instance,
// already in world space; this stage stores each of them in the frame's
// shared vertex buffer and rasterises nothing.
//
// The object's vertices start at the first free vertex (word 1 of
// "TransformedDataLocationBuffer"); every invocation also records that start
// in word 0, where the surface submissions of the object read it and move
// word 1 past the object. Vertex v of instance i goes to entry
// (start + i * vertex count + v), two vec4: (world position, 1) and (world
// normal, packed vertex colour); the normal is 0 for geometry without normals.
// Entries past the end of the buffer are dropped.

#include "material_interface.glsl"

layout(points) in;
layout(points, max_vertices = 1) out;

in VertexData { VERTEX_DATA_MEMBERS } gs_in[];

layout(std140) uniform TransformGeometryParamsBuffer
{
    uvec4 layout_words;
    uvec4 capacities;
    uint surface_count;
    uint surfaces_since_vertices;
    uint voxelize;
    uint raytrace;
    uint material_index;
    uint slot;
    uint unused56;
    uint has_normals;
} transform_params;

#define RT_VERTEX_ACCESS
#define RT_VERTEX_WRITE
#include <shaders/materials/raytrace_vertices.glsl>
layout(std430) buffer TransformedDataLocationBuffer { uint words[]; } locations;

void main()
{
    uint start = locations.words[1];
    locations.words[0] = start;
    uint entry = (start + gs_in[0].instance * geometry_info.vertex_count + gs_in[0].vertex) * 2u;
    if (entry + 1u >= rt_vertex_entries())
        return;
    vec3 normal = transform_params.has_normals != 0u ? gs_in[0].worldNormal : vec3(0.0);
    rt_vertex_store(entry, vec4(gs_in[0].worldPosition, 1.0));
    rt_vertex_store(entry + 1u, vec4(normal, uintBitsToFloat(packUnorm4x8(gs_in[0].color))));
}
