#version 460

// Linear-blend skinning in place: each vertex of the bind pose ("VTXCoordsCopy",
// "VTXNormalsCopy") is moved by up to four joints of "VTXBonesWeights" (per
// vertex four words, each a 16-bit joint index in the low half and its weight
// x 65535 in the high half) and written to "VTXCoords" and "VTXNormals".
//
// "TransformParamsBuffer": the vertex count, the joint count, then one matrix
// per joint (world x inverse bind), row-major as the program stores them, read
// here as four rows each: the bottom row of an affine matrix is never needed.
// It is a storage block: 1,024 matrices exceed a 64 KiB uniform block.

layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

layout(std430) readonly buffer TransformParamsBuffer
{
    uint vertex_count;
    uint joint_count;
    uint reserved0;
    uint reserved1;
    vec4 joint_rows[];
} skin;

layout(std430) readonly buffer VTXCoordsCopy { float data[]; } bind_coords;
layout(std430) readonly buffer VTXNormalsCopy { float data[]; } bind_normals;
layout(std430) readonly buffer VTXBonesWeights { uint data[]; } bones;
layout(std430) buffer VTXCoords { float data[]; } coords;
layout(std430) buffer VTXNormals { float data[]; } normals;

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= skin.vertex_count)
        return;
    vec4 p = vec4(bind_coords.data[3 * v], bind_coords.data[3 * v + 1], bind_coords.data[3 * v + 2], 1.0);
    vec3 n = vec3(bind_normals.data[3 * v], bind_normals.data[3 * v + 1], bind_normals.data[3 * v + 2]);

    // Branch-free: every lane of a software rasteriser runs both sides of a
    // branch. A joint past the block weighs nothing and reads joint 0.
    uvec4 pairs = uvec4(bones.data[4u * v], bones.data[4u * v + 1u], bones.data[4u * v + 2u], bones.data[4u * v + 3u]);
    uvec4 joint = pairs & 0xffffu;
    vec4 weight = vec4(pairs >> 16) / 65535.0;
    bvec4 valid = lessThan(joint, uvec4(skin.joint_count));
    weight = mix(vec4(0.0), weight, valid);
    joint = mix(uvec4(0u), joint, valid);
    float total = weight.x + weight.y + weight.z + weight.w;
    // Only the three rows that move a point are blended. Most vertices hang
    // on one or two joints: the last two are read only where they weigh.
    uvec4 base = joint * 4u;
    vec4 row0 = weight.x * skin.joint_rows[base.x] + weight.y * skin.joint_rows[base.y];
    vec4 row1 = weight.x * skin.joint_rows[base.x + 1u] + weight.y * skin.joint_rows[base.y + 1u];
    vec4 row2 = weight.x * skin.joint_rows[base.x + 2u] + weight.y * skin.joint_rows[base.y + 2u];
    if (weight.z + weight.w > 0.0) {
        row0 += weight.z * skin.joint_rows[base.z] + weight.w * skin.joint_rows[base.w];
        row1 += weight.z * skin.joint_rows[base.z + 1u] + weight.w * skin.joint_rows[base.w + 1u];
        row2 += weight.z * skin.joint_rows[base.z + 2u] + weight.w * skin.joint_rows[base.w + 2u];
    }
    // Weights stored as 16-bit fractions sum to a little under 1: rescaled so
    // the rest pose stays exact. Unweighted vertices keep the bind pose.
    bool weighted = total > 0.0;
    float scale = weighted ? 1.0 / total : 0.0;
    row0 = weighted ? row0 * scale : vec4(1.0, 0.0, 0.0, 0.0);
    row1 = weighted ? row1 * scale : vec4(0.0, 1.0, 0.0, 0.0);
    row2 = weighted ? row2 * scale : vec4(0.0, 0.0, 1.0, 0.0);

    vec3 moved = vec3(dot(row0, p), dot(row1, p), dot(row2, p));
    vec3 turned = vec3(dot(row0.xyz, n), dot(row1.xyz, n), dot(row2.xyz, n));
    float len = length(turned);
    if (len > 0.0)
        turned /= len;
    coords.data[3 * v] = moved.x;
    coords.data[3 * v + 1] = moved.y;
    coords.data[3 * v + 2] = moved.z;
    normals.data[3 * v] = turned.x;
    normals.data[3 * v + 1] = turned.y;
    normals.data[3 * v + 2] = turned.z;
}
