// Reading the shared transformed geometry (raytrace_buffers.glsl). Counts
// come from the location words, limited by what the buffers can hold.

#ifndef MATERIALS_RAYTRACE_COMMONS_GLSL
#define MATERIALS_RAYTRACE_COMMONS_GLSL

const uint RT_SURFACE_HEADER_WORDS = 16u;
const uint RT_SURFACE_ENTRY_WORDS = 4u;

uint rt_location_word(uint word)
{
    return word < uint(transformed_locations.data.length()) ? transformed_locations.data[word] : 0u;
}

// Vertices written this frame.
uint rt_vertex_count()
{
    return min(rt_location_word(1u), rt_vertex_entries() / 2u);
}

// Indices written this frame, whole triangles only.
uint rt_index_count()
{
    return min(rt_location_word(2u), uint(transformed_indices.data.length())) / 3u * 3u;
}

// Triangles written this frame.
uint rt_face_count()
{
    return min(rt_index_count() / 3u, uint(transformed_faces.data.length()));
}

// First index and whole triangles of a surface submitted this frame; no
// triangles for a surface without an entry or past what was written.
uvec2 rt_surface_range(uint surface)
{
    uint words = uint(transformed_locations.data.length());
    if (words < RT_SURFACE_HEADER_WORDS || surface >= (words - RT_SURFACE_HEADER_WORDS) / RT_SURFACE_ENTRY_WORDS)
        return uvec2(0u);
    uint entry = RT_SURFACE_HEADER_WORDS + surface * RT_SURFACE_ENTRY_WORDS;
    uint count = transformed_locations.data[entry + 1u];
    uint first = ~transformed_locations.data[entry];
    uint written = rt_index_count();
    if (count == 0u || first >= written)
        return uvec2(0u);
    return uvec2(first, min(count, written - first) / 3u);
}

vec3 rt_vertex_position(uint vertex)
{
    return rt_vertex_entry(vertex * 2u).xyz;
}

#endif
