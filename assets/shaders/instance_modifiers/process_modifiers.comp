#version 460

// The instance-modifier chain of an instancing generator: one thread per
// instance loads the instance into `instance`, runs the apply code of every
// linked modifier (spliced below, each with its own "VM{i}" names), and
// stores the result. Modifiers see the instance's index as `id`.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>

layout(std140) uniform ProcessInstanceModifiersParamsBuffer
{
    uint instance_count;
} process_params;

layout(std140) uniform InstanceParamsBuffer
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
} instance_params;

// Three rows (x, y, z each with its translation) per instance.
layout(std430) buffer InstanceTransformBuffer { vec4 rows[]; } instance_transforms;
// Red | green << 16, blue | alpha << 16, as half floats.
layout(std430) buffer InstanceColorBuffer { uint data[]; } instance_colors;
layout(std430) buffer InstanceHashBuffer { uint data[]; } instance_hashes;

struct InstanceRecord
{
    mat4 transform;  // affine: places an object-space point
    vec4 color;
    uint hash;
};

InstanceRecord instanceLoad(uint index)
{
    InstanceRecord record;
    vec4 r0 = instance_transforms.rows[index * 3u];
    vec4 r1 = instance_transforms.rows[index * 3u + 1u];
    vec4 r2 = instance_transforms.rows[index * 3u + 2u];
    // GLSL matrices are built from columns.
    record.transform = mat4(vec4(r0.x, r1.x, r2.x, 0.0), vec4(r0.y, r1.y, r2.y, 0.0), vec4(r0.z, r1.z, r2.z, 0.0),
                            vec4(r0.w, r1.w, r2.w, 1.0));
    record.color = vec4(unpackHalf2x16(instance_colors.data[index * 2u]),
                        unpackHalf2x16(instance_colors.data[index * 2u + 1u]));
    record.hash = instance_hashes.data[index];
    return record;
}

void instanceStore(uint index, InstanceRecord record)
{
    mat4 t = transpose(record.transform);
    instance_transforms.rows[index * 3u] = t[0];
    instance_transforms.rows[index * 3u + 1u] = t[1];
    instance_transforms.rows[index * 3u + 2u] = t[2];
    instance_colors.data[index * 2u] = packHalf2x16(record.color.rg);
    instance_colors.data[index * 2u + 1u] = packHalf2x16(record.color.ba);
    instance_hashes.data[index] = record.hash;
}

// Declarations of the linked modifiers (their blocks and functions).
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
    // No early return: after a divergent branch processor drivers read every
    // block a lane at a time, in straight-line code once for all lanes. The
    // lanes past the count work on a copy of the last instance and store
    // nothing; the counted ones store where they loaded, so a chain that
    // changes nothing stores nothing.
    uint id = gl_GlobalInvocationID.x;
    uint count = process_params.instance_count;
    uint index = min(id, max(count, 1u) - 1u);
    InstanceRecord instance = instanceLoad(index);
    {
#inline <INLINE_MODIFIERS_TRANSFORM_BLOCK>
    }
    if (id < count)
        instanceStore(index, instance);
}
