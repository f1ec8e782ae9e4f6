#version 460

// "flat_ribbon_particle": one ribbon per particle through the ring of its
// recent positions, newest point first, facing the camera and narrowing
// towards the tail. Strips: instance = particle, two vertices a point.
// Batches: instance = 64 particles, vertices 2 S r .. 2 S r + 2 S - 1 for
// ribbon r. Particles without two points of history, dead ones and those
// past the pool are moved out of the clip volume.

#include "material_interface.glsl"
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform RibbonRenderParamsBuffer
{
    int segments;
    int particle_offset;
    int newest_slot;
    int total_capacity;
    float thickness;
    int light_count;
    int material_index;
    float progress;
    int strips;
} ribbon;

layout(std430) readonly buffer RibbonPositionsData { float data[]; } ribbon_positions;
layout(std430) readonly buffer RibbonStatesData { uvec2 data[]; } ribbon_states;

uniform int gUseDerivedNormal;

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

vec3 ribbonPoint(uint k, uint g, uint s)
{
    uint slot = (uint(ribbon.newest_slot) + s - (k % s)) % s;
    uint base = (slot * uint(ribbon.total_capacity) + g) * 3u;
    return vec3(ribbon_positions.data[base], ribbon_positions.data[base + 1u], ribbon_positions.data[base + 2u]);
}

void main()
{
    uint s = uint(max(ribbon.segments, 1));
    uint vertex = uint(gl_VertexID);
    uint particle;
    uint point;
    if (ribbon.strips != 0) {
        particle = uint(gl_InstanceID);
        point = vertex / 2u;
    } else {
        particle = uint(gl_InstanceID) * 64u + vertex / (2u * s);
        point = (vertex % (2u * s)) / 2u;
    }
    float side = (vertex & 1u) == 0u ? -1.0 : 1.0;
    uint g = uint(max(ribbon.particle_offset, 0)) + particle;
    bool inside = particle < uint(particle_states.data.length()) && g < uint(max(ribbon.total_capacity, 0));
    vec4 state = inside ? particle_states.data[particle] : vec4(0.0);
    uint points = inside ? min(ribbon_states.data[g].x, s) : 0u;

    vs_out.uv0 = vec2(float(point) / float(max(s - 1u, 1u)), side * 0.5 + 0.5);
    vs_out.uv1 = vec2(0.0);
    materialDrawValues(vs_out.material, vs_out.drawAlbedo, vs_out.drawWords);
    vs_out.vertex = vertex;
    vs_out.instance = particle;
    if (!prt_is_alive(state) || points < 2u) {
        vs_out.worldPosition = vec3(0.0);
        vs_out.localPosition = vec3(0.0);
        vs_out.worldNormal = vec3(0.0, 0.0, 1.0);
        vs_out.localNormal = vec3(0.0, 0.0, 1.0);
        vs_out.color = vec4(0.0);
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }

    uint k = min(point, points - 1u);
    vec3 here = ribbonPoint(k, g, s);
    vec3 newer = ribbonPoint(k > 0u ? k - 1u : k, g, s);
    vec3 older = ribbonPoint(min(k + 1u, points - 1u), g, s);
    vec3 along = newer - older;
    if (dot(along, along) < 1e-12)
        along = vec3(0.0, 1.0, 0.0);
    vec3 world = (transform.model * vec4(here, 1.0)).xyz;
    vec3 toCamera = transform.camera_position - world;
    if (dot(toCamera, toCamera) < 1e-12)
        toCamera = vec3(0.0, 0.0, -1.0);
    toCamera = normalize(toCamera);
    vec3 across = cross(normalize(mat3(transform.model) * along), toCamera);
    across = dot(across, across) > 1e-12 ? normalize(across) : vec3(1.0, 0.0, 0.0);
    float taper = 1.0 - float(k) / float(s);
    float width = 0.5 * ribbon.thickness * max(particle_positions.data[particle].w, 0.01) * taper;
    world += across * side * width;

    vs_out.worldPosition = world;
    vs_out.localPosition = here;
    vs_out.worldNormal = toCamera;
    vs_out.localNormal = toCamera;
    vs_out.color = vec4(prt_color(state), 1.0);
    gl_Position = transform.projection * (transform.view * vec4(world, 1.0));
}
