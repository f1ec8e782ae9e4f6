#version 460

// Image instancing: one thread per cell of a columns x rows grid laid in one
// axis plane, "Dimmensions" wide and high and centred on the origin. Five
// images sampled at the cell's centre drive the instance: the scale image
// its size, the rotation image its turn, the colour image its colour, the
// displacement image an offset and the mask whether it is there at all (a
// masked-out instance gets scale 0).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#define INSTANCE_OUTPUT_WRITES_COUNT
#include <shaders/include/instance_output.glsl>

struct ImageRecord
{
    int from_file;  // image files store their top row first
    int clip;       // clamp the remapped value to 0..1
    float remap_from;
    float remap_to;
};

layout(std140) uniform InstancingGeneratorParamsBuffer
{
    int unused0;
    int scale_sampling;     // 0 luminance, 1 colour
    int rotation_sampling;
    int color_sampling;
    int unused1;
    int plane;              // 0 YZ, 1 XZ, 2 XY
    int grid_pattern;       // 0 uniform, 1 odd rows shifted by half a cell
    int align_rotation;
    vec2 dimensions;
    int columns;
    int rows;
    vec4 base_scale;
    vec4 scale_factor;
    vec4 displacement_factor;
    vec4 base_rotation;     // half turns
    vec4 rotation_factor;   // half turns
    float color_factor;
    int unused2;
    int unused3;
    int unused4;
    ImageRecord color_image;
    ImageRecord scale_image;
    ImageRecord displacement_image;
    ImageRecord rotation_image;
    ImageRecord mask_image;
} params;

uniform sampler2D sColorImage;
uniform sampler2D sScaleImage;
uniform sampler2D sRotationImage;
uniform sampler2D sDisplacementImage;
uniform sampler2D sMaskImage;

vec4 sampleImage(sampler2D image, ImageRecord record, vec2 uv)
{
    if (record.from_file != 0)
        uv.y = 1.0 - uv.y;
    vec4 value = textureLod(image, uv, 0.0);
    value.rgb = mix(vec3(record.remap_from), vec3(record.remap_to), value.rgb);
    return record.clip != 0 ? clamp(value, 0.0, 1.0) : value;
}

vec3 sampled(vec4 value, int sampling)
{
    return sampling == 1 ? value.rgb : vec3(dot(value.rgb, vec3(0.2126, 0.7152, 0.0722)));
}

// Grid coordinates (a, b) and a height h along the normal, in the chosen plane.
vec3 inPlane(vec2 ab, float h)
{
    if (params.plane == 0)
        return vec3(h, ab.x, ab.y);
    if (params.plane == 1)
        return vec3(ab.x, h, ab.y);
    return vec3(ab, h);
}

void main()
{
    uint index = gl_GlobalInvocationID.x;
    instanceWriteCount(index);
    uint columns = uint(max(params.columns, 1));
    uint rows = uint(max(params.rows, 1));
    if (index >= columns * rows || int(index) >= instance_params.buffer_capacity)
        return;
    uint column = index % columns;
    uint row = index / columns;
    vec2 cell = vec2(column, row) + 0.5;
    if (params.grid_pattern == 1 && (row & 1u) == 1u)
        cell.x += 0.5;
    vec2 uv = cell / vec2(columns, rows);
    vec2 ab = (uv - 0.5) * params.dimensions;

    vec3 scale = params.base_scale.xyz + params.scale_factor.xyz *
                 sampled(sampleImage(sScaleImage, params.scale_image, uv), params.scale_sampling);
    float present = sampled(sampleImage(sMaskImage, params.mask_image, uv), 0).x;
    if (present < 0.5)
        scale = vec3(0.0);
    vec3 turn = (params.base_rotation.xyz + params.rotation_factor.xyz *
                 sampled(sampleImage(sRotationImage, params.rotation_image, uv), params.rotation_sampling)) *
                3.14159265;
    vec3 offset = params.displacement_factor.xyz * sampleImage(sDisplacementImage, params.displacement_image, uv).rgb;
    vec4 image_color = sampleImage(sColorImage, params.color_image, uv);
    vec4 color = mix(vec4(1.0), vec4(sampled(image_color, params.color_sampling), 1.0), params.color_factor);

    mat3 basis = instanceEulerRotation(turn);
    // Aligned: the instance's own xy plane lies in the grid's plane.
    if (params.align_rotation != 0 && params.plane != 2)
        basis = (params.plane == 0 ? mat3(vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 0))
                                   : mat3(vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, -1, 0))) * basis;
    basis = basis * mat3(vec3(scale.x, 0, 0), vec3(0, scale.y, 0), vec3(0, 0, scale.z));
    mat4 transform = mat4(vec4(basis[0], 0.0), vec4(basis[1], 0.0), vec4(basis[2], 0.0),
                          vec4(inPlane(ab, 0.0) + offset, 1.0));
    instanceWrite(index, transform, color, index);
}
