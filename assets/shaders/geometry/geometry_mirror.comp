#version 460

// Geometry mirror: one dispatch of 128 groups per source slot. Each thread
// walks the slot's triangles with the grid's stride, reflects the three
// corners across the plane n . x = d into three vertices of their own (the
// source's slots before this one take the vertices before), and writes the
// triangle with its winding flipped. Nothing is written past the slot's
// triangle capacity or the mirror's vertex count; the counts of what was
// written go into the mirror's information block, cleared before the first
// slot.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140) uniform GeometryMirrorParamsBuffer
{
    vec3 normal;
    float offset;
    uint triangle_capacity;  // of this slot of the mirror
    uint vertex_capacity;    // the mirror's vertex count
    uint slot_count;         // of the source
    uint slot;
} params;

layout(std430) readonly buffer InGeometryInformationBuffer
{
    uint vertex_count;
    uint slot_count;
    uint attribute_mask;
    uint reserved;
    uint slot_triangles[64];
} in_info;

layout(std430) buffer OutGeometryInformationBuffer
{
    uint vertex_count;
    uint slot_count;
    uint attribute_mask;
    uint reserved;
    uint slot_triangles[64];
} out_info;

layout(std430) readonly buffer InIndexBuffer { uint indices[]; } in_indices;
layout(std430) writeonly buffer OutIndexBuffer { uint indices[]; } out_indices;

layout(std430) readonly buffer InVTXCoords { float data[]; } in_coords;
layout(std430) readonly buffer InVTXNormals { float data[]; } in_normals;
layout(std430) readonly buffer InVTXUV0 { vec2 data[]; } in_uv0;
layout(std430) readonly buffer InVTXUV1 { vec2 data[]; } in_uv1;
layout(std430) writeonly buffer OutVTXCoords { float data[]; } out_coords;
layout(std430) writeonly buffer OutVTXNormals { float data[]; } out_normals;
layout(std430) writeonly buffer OutVTXUV0 { vec2 data[]; } out_uv0;
layout(std430) writeonly buffer OutVTXUV1 { vec2 data[]; } out_uv1;

const uint kNormals = 1u << 1u;
const uint kUV0 = 1u << 3u;
const uint kUV1 = 1u << 4u;

vec3 readVec3Coords(uint v)
{
    return vec3(in_coords.data[v * 3u], in_coords.data[v * 3u + 1u], in_coords.data[v * 3u + 2u]);
}

vec3 readVec3Normals(uint v)
{
    return vec3(in_normals.data[v * 3u], in_normals.data[v * 3u + 1u], in_normals.data[v * 3u + 2u]);
}

void copyVertex(uint from, uint to, uint mask, float nn)
{
    vec3 p = readVec3Coords(from);
    p -= 2.0 * (dot(params.normal, p) - params.offset) / nn * params.normal;
    out_coords.data[to * 3u] = p.x;
    out_coords.data[to * 3u + 1u] = p.y;
    out_coords.data[to * 3u + 2u] = p.z;
    if ((mask & kNormals) != 0u) {
        vec3 n = readVec3Normals(from);
        n -= 2.0 * dot(params.normal, n) / nn * params.normal;
        out_normals.data[to * 3u] = n.x;
        out_normals.data[to * 3u + 1u] = n.y;
        out_normals.data[to * 3u + 2u] = n.z;
    }
    if ((mask & kUV0) != 0u)
        out_uv0.data[to] = in_uv0.data[from];
    if ((mask & kUV1) != 0u)
        out_uv1.data[to] = in_uv1.data[from];
}

void MAIN_MIRROR_GEOMETRY()
{
    uint slot = params.slot;
    if (slot >= 64u)
        return;
    // The vertices of the source's earlier slots come first.
    uint before = 0u;
    for (uint i = 0u; i < slot; ++i)
        before += in_info.slot_triangles[i];
    uint triangles = in_info.slot_triangles[slot];
    uint room = params.vertex_capacity / 3u > before ? params.vertex_capacity / 3u - before : 0u;
    uint written = min(triangles, min(params.triangle_capacity, room));
    uint mask = in_info.attribute_mask & ~(1u << 2u);  // the mirror has no albedo
    float nn = max(dot(params.normal, params.normal), 1e-20);

    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint t = gl_GlobalInvocationID.x; t < written; t += stride) {
        uint base = (before + t) * 3u;
        uint a = in_indices.indices[t * 3u];
        uint b = in_indices.indices[t * 3u + 1u];
        uint c = in_indices.indices[t * 3u + 2u];
        copyVertex(a, base, mask, nn);
        copyVertex(b, base + 1u, mask, nn);
        copyVertex(c, base + 2u, mask, nn);
        // Reflection turns the triangle over: flip the winding back.
        out_indices.indices[t * 3u] = base;
        out_indices.indices[t * 3u + 1u] = base + 2u;
        out_indices.indices[t * 3u + 2u] = base + 1u;
    }
    if (gl_GlobalInvocationID.x == 0u) {
        out_info.slot_triangles[slot] = written;
        out_info.slot_count = params.slot_count;
        out_info.attribute_mask = mask;
        atomicMax(out_info.vertex_count, (before + written) * 3u);
    }
}
