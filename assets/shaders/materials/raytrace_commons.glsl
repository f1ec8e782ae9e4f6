// Reading the shared transformed geometry (raytrace_buffers.glsl).

#ifndef MATERIALS_RAYTRACE_COMMONS_GLSL
#define MATERIALS_RAYTRACE_COMMONS_GLSL

// Triangles whose three indices and surface id are all there.
uint rt_face_count()
{
    return min(uint(transformed_indices.data.length()) / 3u, uint(transformed_faces.data.length()));
}

uint rt_vertex_count()
{
    return uint(transformed_vertices.data.length()) / 2u;
}

vec3 rt_vertex_position(uint vertex)
{
    return transformed_vertices.data[vertex * 2u].xyz;
}

#endif
