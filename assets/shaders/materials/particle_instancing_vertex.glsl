// The vertex stage of the instanced particle roots: the geometry holds 128
// copies of one small mesh, and GL instance i draws slots 128 i to 128 i + 127
// of the particle pool, copy k of the mesh standing for slot 128 i + k. Dead
// slots and slots past the pool are moved out of the clip volume.
//
// PARTICLE_BLENDED: camera-facing quads (the blended renderer's block);
// otherwise meshes placed at the particle, scaled by its size.

#include "material_interface.glsl"
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform InstancedMeshParamsBuffer
{
    float size;
    int copies;
    uint vertices_per_copy;
#ifdef PARTICLE_BLENDED
    int material_index;
    int light_count;
#endif
} mesh_params;

uniform int particle_buffer_capacity;

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

void main()
{
    uint vertex = uint(gl_VertexID);
    uint copy = vertex / max(mesh_params.vertices_per_copy, 1u);
    uint slot = uint(gl_InstanceID) * uint(max(mesh_params.copies, 1)) + copy;
    // Read without a branch around the reads: a software rasteriser runs
    // every branch for all lanes anyway. Slots past the pool read slot 0 and
    // count as dead.
    bool inside = slot < uint(max(particle_buffer_capacity, 0));
    uint read = inside ? slot : 0u;
    vec4 state = inside ? particle_states.data[read] : vec4(0.0);
    vec4 particle = particle_positions.data[read];
    // The built-in mesh's own attributes, read directly: its positions, and
    // the tetrahedron's normals or the quad's texture coordinates. Its vertex
    // albedo is not read: the colour is the particle's.
    uint i = vertex * 3u;
    vec3 local = vec3(vtx_coords.data[i], vtx_coords.data[i + 1u], vtx_coords.data[i + 2u]);
#ifdef PARTICLE_BLENDED
    vec3 localNormal = vec3(0.0, 0.0, 1.0);
    vs_out.uv0 = vec2(vtx_uv0.data[vertex * 2u], vtx_uv0.data[vertex * 2u + 1u]);
#else
    vec3 localNormal = vec3(vtx_normals.data[i], vtx_normals.data[i + 1u], vtx_normals.data[i + 2u]);
    vs_out.uv0 = vec2(0.0);
#endif

    vs_out.uv1 = vec2(0.0);
    materialDrawValues(vs_out.material, vs_out.drawAlbedo, vs_out.drawWords);
    vs_out.vertex = vertex;
    vs_out.instance = slot;
    vs_out.localPosition = local;
    vs_out.localNormal = localNormal;
    if (!prt_is_alive(state)) {
        vs_out.worldPosition = vec3(0.0);
        vs_out.worldNormal = vec3(0.0, 0.0, 1.0);
        vs_out.color = vec4(0.0);
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }

    float scale = mesh_params.size * particle.w;
    vec4 color = vec4(prt_color(state), 1.0);
    vec3 centre = (transform.model * vec4(particle.xyz, 1.0)).xyz;
#ifdef PARTICLE_BLENDED
    // The quad faces the camera: its offset is taken in view space.
    vec4 viewPosition = transform.view * vec4(centre, 1.0) + vec4(local.xy * scale, 0.0, 0.0);
    vs_out.worldPosition = centre;
    vs_out.worldNormal = normalize(transform.camera_position - centre + vec3(0.0, 0.0, 1e-6));
    vs_out.color = color;
    gl_Position = transform.projection * viewPosition;
#else
    vec3 world = centre + mat3(transform.model) * (local * scale);
    vs_out.worldPosition = world;
    vs_out.worldNormal = normalize(mat3(transform.normal_matrix) * localNormal + vec3(0.0, 1e-6, 0.0));
    vs_out.color = color;
    // The point through each matrix in turn: a matrix product per vertex costs four times as much.
    gl_Position = transform.projection * (transform.view * vec4(world, 1.0));
#endif
}
