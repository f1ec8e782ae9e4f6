// The frame's transformed vertices, two vec4 each: (world position, 1) and
// (world normal, packed unorm RGBA colour). The buffer is larger than the
// storage block a driver must allow (2^27 bytes), so it is bound as three
// ranges of whole vertices, each but the last of one length; these read and
// write it as one array of vec4 entries.
//
// RT_VERTEX_BLOCK0..2 name the three blocks (by default
// "TransformedDataGeometryBuffer" and the same name followed by 1 and 2);
// RT_VERTEX_ACCESS qualifies them (readonly by default); RT_VERTEX_WRITE adds
// rt_vertex_store.

#ifndef MATERIALS_RAYTRACE_VERTICES_GLSL
#define MATERIALS_RAYTRACE_VERTICES_GLSL

#ifndef RT_VERTEX_BLOCK0
#define RT_VERTEX_BLOCK0 TransformedDataGeometryBuffer
#define RT_VERTEX_BLOCK1 TransformedDataGeometryBuffer1
#define RT_VERTEX_BLOCK2 TransformedDataGeometryBuffer2
#endif
#ifndef RT_VERTEX_ACCESS
#define RT_VERTEX_ACCESS readonly
#endif

layout(std430) RT_VERTEX_ACCESS buffer RT_VERTEX_BLOCK0 { vec4 data[]; } rt_vertices0;
layout(std430) RT_VERTEX_ACCESS buffer RT_VERTEX_BLOCK1 { vec4 data[]; } rt_vertices1;
layout(std430) RT_VERTEX_ACCESS buffer RT_VERTEX_BLOCK2 { vec4 data[]; } rt_vertices2;

// Entries the buffer holds (two per vertex).
uint rt_vertex_entries()
{
    return uint(rt_vertices0.data.length()) + uint(rt_vertices1.data.length()) + uint(rt_vertices2.data.length());
}

// Entry e < rt_vertex_entries().
vec4 rt_vertex_entry(uint e)
{
    uint n = uint(rt_vertices0.data.length());
    if (e < n)
        return rt_vertices0.data[e];
    if (e < 2u * n)
        return rt_vertices1.data[e - n];
    return rt_vertices2.data[e - 2u * n];
}

#ifdef RT_VERTEX_WRITE
void rt_vertex_store(uint e, vec4 value)
{
    uint n = uint(rt_vertices0.data.length());
    if (e < n)
        rt_vertices0.data[e] = value;
    else if (e < 2u * n)
        rt_vertices1.data[e - n] = value;
    else
        rt_vertices2.data[e - 2u * n] = value;
}
#endif

#endif
