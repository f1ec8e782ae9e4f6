#version 460

// Ray-tracing roots. "raytrace_simple" draws its surfaces like the mesh
// materials; its clones with PROXY_PASS_STENCIL_PRIMID are the ray tracer's
// full-screen tracing passes. The partitioning roots (PARTITION_RAYTRACE, PARTITION_VOXELIZE)
// read the frame's transformed vertices ("InVertexBuffer", two vec4 per
// vertex: world position and normal with the packed colour, see
// 0texture_geometry_transformation.gsh) by vertex index and hand them on in
// world space. VISUALIZE_VOXELIZATION_GRID draws one cube per occupied voxel
// (instance i is voxel i of the grid at level voxelLevel); the ray tracer's
// grid view (VISUALIZE_RAYTRACE_GRID) one cube per partition cell holding faces. In the geometry pass
// every root transforms meshes like the mesh materials.

#if defined(PROXY_PASS_STENCIL_PRIMID) && !defined(GEOMETRY_PASS)

// The tracing passes: a full-screen quad, as basic.vsh draws it.
layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout(std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;
uniform mat4 mModelview;
uniform mat4 mProjection;
out vec2 vTexcoord0;

void main()
{
    uint idx = uint(gl_VertexID);
    vec3 position = vec3(vtx_coords.coords[idx * 3u], vtx_coords.coords[idx * 3u + 1u], vtx_coords.coords[idx * 3u + 2u]);
    gl_Position = mProjection * mModelview * vec4(position, 1.0);
    vTexcoord0 = vec2(vtx_uv0.uv0[idx * 2u], vtx_uv0.uv0[idx * 2u + 1u]);
}

#elif (defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)) && !defined(GEOMETRY_PASS)

#define RT_VERTEX_BLOCK0 InVertexBuffer
#define RT_VERTEX_BLOCK1 InVertexBuffer1
#define RT_VERTEX_BLOCK2 InVertexBuffer2
#include <shaders/materials/raytrace_vertices.glsl>

out vec3 partitionPosition;
out vec3 partitionNormal;
out vec4 partitionColor;

void main()
{
    uint entry = uint(gl_VertexID) * 2u;
    if (entry + 1u < rt_vertex_entries()) {
        vec4 normalColor = rt_vertex_entry(entry + 1u);
        partitionPosition = rt_vertex_entry(entry).xyz;
        partitionNormal = normalColor.xyz;
        partitionColor = unpackUnorm4x8(floatBitsToUint(normalColor.w));
    } else {
        partitionPosition = vec3(0.0);
        partitionNormal = vec3(0.0, 0.0, 1.0);
        partitionColor = vec4(1.0);
    }
    gl_Position = vec4(partitionPosition, 1.0);
}

#elif defined(VISUALIZE_VOXELIZATION_GRID) && !defined(GEOMETRY_PASS)

#include "material_interface.glsl"

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_occupancy;
// The level drawn: on a software rasteriser a coarser one than the grid's own.
uniform int voxelLevel;

layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;

// A unit cube as one 14-vertex triangle strip.
const vec3 kCubeStrip[14] = vec3[](vec3(0, 1, 1), vec3(1, 1, 1), vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 0, 0),
                                   vec3(1, 1, 1), vec3(1, 1, 0), vec3(0, 1, 1), vec3(0, 1, 0), vec3(0, 0, 1),
                                   vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0));

void main()
{
    int side = 256 >> clamp(voxelLevel, 0, 8);
    int instance = gl_InstanceID;
    ivec3 voxel = ivec3(instance % side, (instance / side) % side, instance / (side * side));
    float occupancy = texelFetch(s_voxel_occupancy, voxel, voxelLevel).r;
    vec4 color = texelFetch(s_voxel_colors, voxel, voxelLevel);
    vec3 lo = vec3(uintBitsToFloat(bbox.words[24]), uintBitsToFloat(bbox.words[25]), uintBitsToFloat(bbox.words[26]));
    vec3 hi = vec3(uintBitsToFloat(bbox.words[28]), uintBitsToFloat(bbox.words[29]), uintBitsToFloat(bbox.words[30]));
    vec3 corner = kCubeStrip[gl_VertexID % 14];
    vec3 world = lo + (vec3(voxel) + corner) * (hi - lo) / float(side);
    vs_out.worldPosition = world;
    vs_out.localPosition = corner;
    vs_out.worldNormal = normalize(corner - vec3(0.5));
    vs_out.localNormal = vs_out.worldNormal;
    vs_out.uv0 = corner.xy;
    vs_out.uv1 = corner.yz;
    vs_out.color = vec4(color.rgb / max(color.a, 1e-3), 1.0);
    vs_out.vertex = uint(gl_VertexID);
    vs_out.instance = uint(instance);
    materialDrawValues(vs_out.material, vs_out.drawAlbedo, vs_out.drawWords);
    gl_Position = transform.projection * (transform.view * vec4(world, 1.0));
    // Empty voxels fall outside the clip volume.
    if (occupancy <= 0.0)
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}

#elif defined(VISUALIZE_RAYTRACE_GRID) && !defined(GEOMETRY_PASS)

#include "material_interface.glsl"

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

// The ray tracer's grid view: instance i is cell i of the 64 x 64 x 128
// partition grid, drawn as a cube where the cell lists any face. The grid
// is bound as an image: material programs leave the unused elements of their
// 2D sampler array on unit 0, where a 3D sampler may not be.
layout(r32ui) readonly uniform uimage3D imGridMarkers0;
layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;

const vec3 kGridCubeStrip[14] = vec3[](vec3(0, 1, 1), vec3(1, 1, 1), vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 0, 0),
                                       vec3(1, 1, 1), vec3(1, 1, 0), vec3(0, 1, 1), vec3(0, 1, 0), vec3(0, 0, 1),
                                       vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0));

void main()
{
    const ivec3 grid = ivec3(64, 64, 128);
    int instance = gl_InstanceID;
    ivec3 cell = ivec3(instance % grid.x, (instance / grid.x) % grid.y, instance / (grid.x * grid.y));
    bool inside = instance < grid.x * grid.y * grid.z;
    bool occupied = inside && imageLoad(imGridMarkers0, min(cell, grid - 1)).r != 0u;
    vec3 lo = vec3(uintBitsToFloat(bbox.words[16]), uintBitsToFloat(bbox.words[17]), uintBitsToFloat(bbox.words[18]));
    vec3 hi = vec3(uintBitsToFloat(bbox.words[20]), uintBitsToFloat(bbox.words[21]), uintBitsToFloat(bbox.words[22]));
    vec3 corner = kGridCubeStrip[gl_VertexID % 14];
    vec3 world = lo + (vec3(cell) + corner) * (hi - lo) / vec3(grid);
    vs_out.worldPosition = world;
    vs_out.localPosition = corner;
    vs_out.worldNormal = normalize(corner - vec3(0.5));
    vs_out.localNormal = vs_out.worldNormal;
    vs_out.uv0 = corner.xy;
    vs_out.uv1 = corner.yz;
    vs_out.color = vec4(vec3(cell) / vec3(grid), 1.0);
    vs_out.vertex = uint(gl_VertexID);
    vs_out.instance = uint(instance);
    materialDrawValues(vs_out.material, vs_out.drawAlbedo, vs_out.drawWords);
    gl_Position = transform.projection * (transform.view * vec4(world, 1.0));
    // Empty cells fall outside the clip volume.
    if (!occupied)
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}

#else

#include "material_vertex.glsl"

#endif
