// "GeometryInformationBuffer": the geometry's vertex count, its slots and
// which attributes it has (bit i of the mask for an attribute of semantic i).

#ifndef GEOMETRY_INFORMATION_GLSL
#define GEOMETRY_INFORMATION_GLSL

layout(std430) readonly buffer GeometryInformationBuffer
{
    uint vertex_count;
    uint slot_count;
    uint attribute_mask;
    uint reserved;
    uint slot_triangles[64];
} geometry_info;

#endif
