#version 460

// Linear-blend skinning in place: each vertex of the bind pose ("VTXCoordsCopy",
// "VTXNormalsCopy") is moved by up to four joints of "VTXBonesWeights" (per
// vertex four words, each a 16-bit joint index in the low half and its weight
// x 65535 in the high half) and written to "VTXCoords" and "VTXNormals".
//
// "TransformParamsBuffer": the vertex count, the joint count, then one matrix
// per joint (world x inverse bind), row-major as the program stores them, read
// here as rows: only the top three rows of an affine matrix move a point. It
// is a uniform block: a software rasteriser gathers from one with plain loads,
// where a storage block costs a bounds-checked loop per read. Without the
// never-read bottom row of joint 1,023 the block is 64 KiB, the uniform block
// limit, and still holds all 1,024 joints.

layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

layout(std140) uniform TransformParamsBuffer
{
    uint vertex_count;
    uint joint_count;
    uint reserved0;
    uint reserved1;
    vec4 joint_rows[4095];
} skin;

layout(std430) readonly buffer VTXCoordsCopy { float data[]; } bind_coords;
layout(std430) readonly buffer VTXNormalsCopy { float data[]; } bind_normals;
// Four words a vertex: one 16-byte read.
layout(std430) readonly buffer VTXBonesWeights { uvec4 data[]; } bones;
layout(std430) buffer VTXCoords { float data[]; } coords;
layout(std430) buffer VTXNormals { float data[]; } normals;

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= skin.vertex_count)
        return;
    vec4 p = vec4(bind_coords.data[3 * v], bind_coords.data[3 * v + 1], bind_coords.data[3 * v + 2], 1.0);
    vec3 n = vec3(bind_normals.data[3 * v], bind_normals.data[3 * v + 1], bind_normals.data[3 * v + 2]);

    // A joint past the block weighs nothing and reads joint 0. Weights stored
    // as 16-bit fractions sum to a little under 1: dividing by their sum keeps
    // the rest pose exact (and makes the 1 / 65535 scale unnecessary).
    uvec4 pairs = bones.data[v];
    uvec4 joint = pairs & 0xffffu;
    bvec4 valid = lessThan(joint, uvec4(skin.joint_count));
    vec4 weight = mix(vec4(0.0), vec4(pairs >> 16), valid);
    joint = mix(uvec4(0u), joint, valid);
    float total = weight.x + weight.y + weight.z + weight.w;
    bool weighted = total > 0.0;
    weight *= weighted ? 1.0 / total : 0.0;

    // Joints are blended two at a time. Every lane of a software rasteriser
    // runs both sides of a branch, but a loop stops as soon as no lane goes
    // on: the last two slots cost nothing unless a vertex nearby weighs them.
    uvec2 base = joint.xy * 4u;
    vec2 w = weight.xy;
    bool more = weight.z + weight.w > 0.0;
    vec4 row0 = vec4(0.0);
    vec4 row1 = vec4(0.0);
    vec4 row2 = vec4(0.0);
    for (;;) {
        row0 += w.x * skin.joint_rows[base.x] + w.y * skin.joint_rows[base.y];
        row1 += w.x * skin.joint_rows[base.x + 1u] + w.y * skin.joint_rows[base.y + 1u];
        row2 += w.x * skin.joint_rows[base.x + 2u] + w.y * skin.joint_rows[base.y + 2u];
        if (!more)
            break;
        more = false;
        base = joint.zw * 4u;
        w = weight.zw;
    }

    // Unweighted vertices keep the bind pose.
    vec3 moved = weighted ? vec3(dot(row0, p), dot(row1, p), dot(row2, p)) : p.xyz;
    // Normals move by the inverse transpose, whose rows are the cross products
    // of the blended rows over the determinant: an unequal scale leans them,
    // and the determinant's sign keeps a mirrored joint's normals outwards.
    vec3 c0 = cross(row1.xyz, row2.xyz);
    vec3 c1 = cross(row2.xyz, row0.xyz);
    vec3 c2 = cross(row0.xyz, row1.xyz);
    float side = dot(row0.xyz, c0) < 0.0 ? -1.0 : 1.0;
    vec3 turned = weighted ? side * vec3(dot(c0, n), dot(c1, n), dot(c2, n)) : n;
    float len = length(turned);
    turned = len > 0.0 ? turned / len : n;
    coords.data[3 * v] = moved.x;
    coords.data[3 * v + 1] = moved.y;
    coords.data[3 * v + 2] = moved.z;
    normals.data[3 * v] = turned.x;
    normals.data[3 * v + 1] = turned.y;
    normals.data[3 * v + 2] = turned.z;
}
