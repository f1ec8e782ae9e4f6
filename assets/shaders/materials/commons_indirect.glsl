#version 460

// Indirect-command builders: one file, three entry points. A program is built
// with one of the defines below set to "main", which makes that function the
// entry point; the other two are left out.
//
//   MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER   draw-elements command
//   MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER     draw-arrays command
//   MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER        dispatch command
//
// The source word is a count of items: a slot's triangle count in the
// "GeometryInformationBuffer" (word 4 + slot), a vertex count (word 0). The
// parameter block says how many elements each item stands for: 3 indices
// per triangle for draw elements, 1 vertex per vertex for draw arrays, 1
// thread per item for dispatches. So a slot of t triangles draws 3 * t
// indices.
//
// Instances come from the instance block ("InstanceParams", or a constant
// 1, 3, 0, 1 without instancing): its instance_count times the parameter
// block's instance multiplier. A dispatch covers every item of every
// instance.

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

struct InstanceParams
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
};

uint instanceCountOf(InstanceParams params, uint multiplier)
{
    return uint(max(params.instance_count, 0)) * multiplier;
}

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)

layout(std140) uniform BuildDrawIndirectFromBufferParamsBuffer
{
    uint command_index;
    uint source_word;
    uint count_multiplier;     // elements per counted item
    uint instance_multiplier;
} build_params;

layout(std430) readonly buffer DrawIndirectSourceBuffer { uint words[]; } draw_source;

layout(std140) uniform DrawIndirectInstanceParamsBuffer { InstanceParams params; } draw_instances;

uint drawCount()
{
    return draw_source.words[build_params.source_word] * build_params.count_multiplier;
}

uint drawInstances()
{
    return instanceCountOf(draw_instances.params, build_params.instance_multiplier);
}

#endif

#ifdef MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER

// count, instance count, first index, base vertex, base instance
layout(std430) writeonly buffer DrawElementsIndirectParamsBuffer { uint words[]; } draw_elements;

void MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER()
{
    uint base = build_params.command_index * 5u;
    draw_elements.words[base + 0u] = drawCount();
    draw_elements.words[base + 1u] = drawInstances();
    draw_elements.words[base + 2u] = 0u;
    draw_elements.words[base + 3u] = 0u;
    draw_elements.words[base + 4u] = 0u;
}

#endif

#ifdef MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER

// count, instance count, first, base instance
layout(std430) writeonly buffer DrawArraysIndirectParamsBuffer { uint words[]; } draw_arrays;

void MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER()
{
    uint base = build_params.command_index * 4u;
    draw_arrays.words[base + 0u] = drawCount();
    draw_arrays.words[base + 1u] = drawInstances();
    draw_arrays.words[base + 2u] = 0u;
    draw_arrays.words[base + 3u] = 0u;
}

#endif

#ifdef MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER

layout(std140) uniform BuildDispatchIndirectFromBufferParamsBuffer
{
    uint command_index;
    uint source_word;
    uint count_multiplier;  // threads per counted item
    uint group_size;        // threads per work group of the dispatch the command drives
    uvec4 reserved[2];
} dispatch_params;

layout(std430) readonly buffer DispatchIndirectSourceBuffer { uint words[]; } dispatch_source;

layout(std140) uniform DispatchIndirectInstanceParamsBuffer { InstanceParams params; } dispatch_instances;

// groups x, y, z
layout(std430) writeonly buffer DispatchIndirectParamsBuffer { uint words[]; } dispatch_command;

void MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER()
{
    uint threads = dispatch_source.words[dispatch_params.source_word] * dispatch_params.count_multiplier *
                   instanceCountOf(dispatch_instances.params, 1u);
    uint groupSize = max(dispatch_params.group_size, 1u);
    uint base = dispatch_params.command_index * 3u;
    // Past 65,535 groups (the smallest limit a driver may have per dimension)
    // the groups are spread over y; the dispatched program numbers its group
    // y * gl_NumWorkGroups.x + x and leaves out threads past the count.
    uint groups = threads / groupSize + (threads % groupSize != 0u ? 1u : 0u);
    uint columns = min(groups, 65535u);
    dispatch_command.words[base + 0u] = columns;
    dispatch_command.words[base + 1u] = columns == 0u ? 1u : (groups + columns - 1u) / columns;
    dispatch_command.words[base + 2u] = 1u;
}

#endif
