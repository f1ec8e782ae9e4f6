#version 460

// Geometry pass: the vertex stage draws one point per vertex and instance,
// already in world space; this stage stores each of them in the frame's
// shared vertex buffer and rasterises nothing.
//
// Vertex v of instance i goes to entry (first + i * vertex count + v), where
// `first` is word 0 of "TransformedDataLocationBuffer" (the first free entry,
// which the surface submission advances past the object's vertices). An entry is
// two vec4: (world position, 1) and (world normal, packed vertex colour).
// Entries past the end of the buffer are dropped.

#include "material_interface.glsl"

layout(points) in;
layout(points, max_vertices = 1) out;

in VertexData { VERTEX_DATA_MEMBERS } gs_in[];

layout(std430) buffer TransformedDataGeometryBuffer { vec4 vertices[]; } transformed;
layout(std430) readonly buffer TransformedDataLocationBuffer { uint words[]; } locations;

void main()
{
    uint first = locations.words.length() > 0 ? locations.words[0] : 0u;
    uint entry = (first + gs_in[0].instance * geometry_info.vertex_count + gs_in[0].vertex) * 2u;
    if (entry + 1u >= uint(transformed.vertices.length()))
        return;
    transformed.vertices[entry] = vec4(gs_in[0].worldPosition, 1.0);
    transformed.vertices[entry + 1u] = vec4(gs_in[0].worldNormal, uintBitsToFloat(packUnorm4x8(gs_in[0].color)));
}
