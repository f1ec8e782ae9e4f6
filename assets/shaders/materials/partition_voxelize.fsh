#version 460

// Voxelization of the rasterised triangles: each fragment lights its surface
// point with the frame's lights (diffuse only, seen along the normal) and
// folds the result into its voxel of "VoxelLightBuffer" as a running average
// (RGB, and the number of contributions in alpha, up to 255); the voxel's
// coverage count in "VoxelOcclusionBuffer" goes up by one. The copy pass
// turns both into the grids and clears them for the next frame.

// A geometry pass of this root rasterises nothing: the geometry stage writes
// the shared buffers.
#ifdef GEOMETRY_PASS

void main()
{
}

#else

#include <shaders/include/material_properties.glsl>
#include <shaders/deferred/light_properties.glsl>

in vec3 gridPosition;
in vec3 gridNormal;
in vec4 gridColor;
in vec3 gridWorldPosition;

layout(std140) uniform PartitionGeometryDrawParamsBuffer { uvec4 surface; } draw_params;
layout(std140) uniform VoxelizationDispatchParamsBuffer { uint light_count; } dispatch_params;

layout(std430) readonly buffer TransformedDataLocationBuffer { uint words[]; } locations;
layout(std430) buffer VoxelLightBuffer { uint colors[]; } voxel_colors;
layout(std430) buffer VoxelOcclusionBuffer { uint coverage[]; } voxel_occlusion;

MaterialPropertiesGPU surfaceMaterial()
{
    uint entry = 16u + draw_params.surface.x * 4u + 2u;
    uint index = entry < uint(locations.words.length()) ? locations.words[entry] : 0u;
    uint count = uint(materials.material_properties.length());
    return materials.material_properties[count == 0u ? 0u : min(index, count - 1u)];
}

uint blend(uint previous, vec3 radiance)
{
    vec4 p = unpackUnorm4x8(previous);
    float count = floor(p.a * 255.0 + 0.5);
    vec3 average = (p.rgb * count + radiance) / (count + 1.0);
    return packUnorm4x8(vec4(average, min(count + 1.0, 255.0) / 255.0));
}

void main()
{
    // A surface on the box's far side lands on 256 (to rounding): under
    // automatic bounds the outermost surfaces always do. It is the last voxel's.
    vec3 edge = step(vec3(256.0), gridPosition) * step(gridPosition, vec3(256.01));
    ivec3 voxel = ivec3(floor(mix(gridPosition, vec3(255.5), edge)));
    if (any(lessThan(voxel, ivec3(0))) || any(greaterThanEqual(voxel, ivec3(256))))
        return;
    uint index = uint(voxel.x) + uint(voxel.y) * 256u + uint(voxel.z) * 65536u;
    if (index >= uint(voxel_colors.colors.length()) || index >= uint(voxel_occlusion.coverage.length()))
        return;

    vec3 albedo = vec3(0.5);
    vec3 emissive = vec3(0.0);
    float bias = 0.0;
    if (materials.material_properties.length() > 0) {
        MaterialPropertiesGPU material = surfaceMaterial();
        albedo = material.diffuse;
        emissive = material.emissive * material.emissive_factor;
        bias = material.shadowmap_bias;
    }
    LightSurface s;
    s.position = gridWorldPosition;
    s.normal = normalize(gridNormal);
    s.view = s.normal;
    s.diffuse = albedo * gridColor.rgb;
    s.f0 = vec3(0.0);
    s.roughness = 1.0;
    s.view_depth = 0.0;
    s.shadow_bias = bias;
    s.receives_shadows = true;
    vec3 radiance = clamp(lightAccumulate(s, dispatch_params.light_count) + emissive, vec3(0.0), vec3(1.0));

    // Plain reads first: the driver reports blocks touched only by atomics
    // as unused, and the engine then leaves them unbound.
    uint expected = voxel_colors.colors[index];
    uint desired = expected == 0u ? packUnorm4x8(vec4(radiance, 1.0 / 255.0)) : blend(expected, radiance);
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint seen = atomicCompSwap(voxel_colors.colors[index], expected, desired);
        if (seen == expected)
            break;
        expected = seen;
        desired = seen == 0u ? packUnorm4x8(vec4(radiance, 1.0 / 255.0)) : blend(seen, radiance);
    }
    if (voxel_occlusion.coverage[index] != 0xffffffffu)
        atomicAdd(voxel_occlusion.coverage[index], 1u);
}

#endif
