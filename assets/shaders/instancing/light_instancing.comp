#version 460

// Light instancing: one thread per replica picks, from its own hash, a point
// of the light's shadow map where the mask is set (or, "only on mask edge",
// where it changes), reads the depth there and places the instance on that
// surface point in the world, pulled towards the light by the surface
// distance. Points outside the near and far scales of the depth range, or
// where no try found the mask, get scale 0.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#include <shaders/include/instance_output.glsl>

layout(std140, row_major) uniform InstancingGeneratorParamsBuffer
{
    mat4 projection;      // the light's
    mat4 ortho_unproject; // directional: shadow-map (u, v, depth) to light space
    mat4 world;           // the capture's placement
    vec3 light_position;
    int seed;
    int replicas;
    float surface_distance;
    int modulate_size;
    int only_on_edge;
    float near_scale;
    float far_scale;
    int unused0;
    int unused1;
} params;

uniform sampler2D sDepth;
uniform sampler2D sMask;

float unitFrom(uint h)
{
    return float(h >> 8u) * (1.0 / 16777216.0);
}

bool onEdge(vec2 uv, float value)
{
    vec2 texel = 1.0 / vec2(textureSize(sMask, 0));
    float around = textureLod(sMask, uv + vec2(texel.x, 0.0), 0.0).r + textureLod(sMask, uv - vec2(texel.x, 0.0), 0.0).r +
                   textureLod(sMask, uv + vec2(0.0, texel.y), 0.0).r + textureLod(sMask, uv - vec2(0.0, texel.y), 0.0).r;
    return abs(around * 0.25 - value) > 0.05;
}

void main()
{
    uint index = gl_GlobalInvocationID.x;
    if (int(index) >= params.replicas || int(index) >= instance_params.buffer_capacity)
        return;
    uint h = instanceHash(index ^ instanceHash(uint(params.seed) + 0x85ebca6bu));
    vec2 uv = vec2(0.0);
    float mask = 0.0;
    bool found = false;
    for (uint attempt = 0u; attempt < 8u && !found; ++attempt) {
        uint a = instanceHash(h + attempt * 2u), b = instanceHash(h + attempt * 2u + 1u);
        uv = vec2(unitFrom(a), unitFrom(b));
        mask = textureLod(sMask, uv, 0.0).r;
        found = params.only_on_edge != 0 ? onEdge(uv, mask) : mask > 0.5;
    }
    float depth = textureLod(sDepth, uv, 0.0).r;
    bool inRange = depth >= params.near_scale && depth <= params.far_scale && depth < 1.0;

    vec3 lightSpace;
    // An orthographic projection keeps w: a directional light's map.
    if (params.projection[3][3] != 0.0) {
        lightSpace = (params.ortho_unproject * vec4(uv, depth, 1.0)).xyz;
    } else {
        vec4 clip = inverse(params.projection) * vec4(uv * 2.0 - 1.0, depth, 1.0);
        lightSpace = clip.xyz / clip.w;
    }
    vec3 position = (params.world * vec4(lightSpace, 1.0)).xyz;
    vec3 towards = params.light_position - position;
    if (dot(towards, towards) > 1e-12)
        position += normalize(towards) * params.surface_distance;

    float size = found && inRange ? (params.modulate_size != 0 ? clamp(mask, 0.0, 1.0) : 1.0) : 0.0;
    mat4 transform = mat4(vec4(size, 0.0, 0.0, 0.0), vec4(0.0, size, 0.0, 0.0), vec4(0.0, 0.0, size, 0.0),
                          vec4(position, 1.0));
    instanceWrite(index, transform, vec4(1.0), index);
}
