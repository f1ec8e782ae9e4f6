#version 460

// Ray-tracing roots. "raytrace_simple" draws its surfaces like the mesh
// materials. The partitioning roots (PARTITION_RAYTRACE, PARTITION_VOXELIZE)
// read the frame's transformed vertices ("InVertexBuffer", two vec4 per
// vertex: world position and normal, see 0texture_geometry_transformation.gsh)
// by vertex index and hand them on in world space; the grid visualisations
// (VISUALIZE_RAYTRACE_GRID, VISUALIZE_VOXELIZATION_GRID) draw nothing yet.
// In the geometry pass every root transforms meshes like the mesh materials.

#if (defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)) && !defined(GEOMETRY_PASS)

layout(std430) readonly buffer InVertexBuffer { vec4 vertices[]; } in_vertices;

out vec3 partitionPosition;
out vec3 partitionNormal;

void main()
{
    uint entry = uint(gl_VertexID) * 2u;
    if (entry + 1u < uint(in_vertices.vertices.length())) {
        partitionPosition = in_vertices.vertices[entry].xyz;
        partitionNormal = in_vertices.vertices[entry + 1u].xyz;
    } else {
        partitionPosition = vec3(0.0);
        partitionNormal = vec3(0.0, 0.0, 1.0);
    }
    gl_Position = vec4(partitionPosition, 1.0);
}

#elif (defined(VISUALIZE_RAYTRACE_GRID) || defined(VISUALIZE_VOXELIZATION_GRID)) && !defined(GEOMETRY_PASS)

#include "material_interface.glsl"

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

void main()
{
    vs_out.worldPosition = vec3(0.0);
    vs_out.localPosition = vec3(0.0);
    vs_out.worldNormal = vec3(0.0, 0.0, 1.0);
    vs_out.localNormal = vec3(0.0, 0.0, 1.0);
    vs_out.uv0 = vec2(0.0);
    vs_out.uv1 = vec2(0.0);
    vs_out.color = vec4(0.0);
    vs_out.vertex = uint(gl_VertexID);
    vs_out.instance = uint(gl_InstanceID);
    // Outside the clip volume: nothing is drawn.
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}

#else

#include "material_vertex.glsl"

#endif
