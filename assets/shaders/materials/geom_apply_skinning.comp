#version 460

// Linear-blend skinning in place: each vertex of the bind pose ("VTXCoordsCopy",
// "VTXNormalsCopy") is moved by up to four joints of "VTXBonesWeights" (per
// vertex four words, each a 16-bit joint index in the low half and its weight
// x 65535 in the high half) and written to "VTXCoords" and "VTXNormals".
//
// "TransformParamsBuffer": the vertex count, the joint count, then one matrix
// per joint (world x inverse bind), row-major as the program stores them. It
// is a storage block: 1,024 matrices exceed a 64 KiB uniform block.

layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

layout(std430) readonly buffer TransformParamsBuffer
{
    uint vertex_count;
    uint joint_count;
    uint reserved0;
    uint reserved1;
    layout(row_major) mat4 joints[];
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
    mat4 blend = weight.x * skin.joints[joint.x] + weight.y * skin.joints[joint.y] +
                 weight.z * skin.joints[joint.z] + weight.w * skin.joints[joint.w];
    // Weights stored as 16-bit fractions sum to a little under 1: rescaled so
    // the rest pose stays exact. Unweighted vertices keep the bind pose.
    blend = total > 0.0 ? blend * (1.0 / total) : mat4(1.0);

    vec3 moved = (blend * p).xyz;
    vec3 turned = mat3(blend) * n;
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
