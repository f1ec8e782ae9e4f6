// Geometry emitter: a new particle at a random point of a random triangle of
// one of the listed surfaces (the source's object ids) in the frame's shared
// transformed geometry, lifted off the surface by "surface distance"; with
// "Area Constrained" only where the falloff region weighs it. Nothing is
// emitted while that geometry is empty or holds none of the surfaces.

#ifndef EMITTERS_GEOMETRY_EMITTER_INL
#define EMITTERS_GEOMETRY_EMITTER_INL

struct ParticleEmitterGeometry_Params
{
    int area_constrained;
    int reserved0;
    int reserved1;
    int reserved2;
    vec3 position;
    int falloff_mode;
    vec3 radius;
    int falloff_inverse;
    vec4 color;
    float lifetime;
    float lifetime_randomness;
    float emission;             // time step x rate
    float seed;
    float surface_distance;
    int pending;
    int first_object_id;
    int object_count;
};

void particle_emitter_geometry_emit(ParticleEmitterGeometry_Params params, inout Particle p, uint id)
{
    uint vertices = rt_vertex_count();
    if (vertices == 0u || params.object_count <= 0 || params.first_object_id < 0)
        return;
    uint objects = uint(params.object_count);
    float base = float(id) * 0.61803398875 + params.seed * 7.31 + globals.time * 1.913;
    for (int attempt = 0; attempt < 8; ++attempt) {
        float b = base + float(attempt) * 3.17;
        // One of the listed surfaces, then one of its triangles.
        uint surface = uint(params.first_object_id) + min(uint(random(b) * float(objects)), objects - 1u);
        uvec2 range = rt_surface_range(surface);
        if (range.y == 0u)
            continue;
        uint first = range.x + min(uint(random(b + 0.7) * float(range.y)), range.y - 1u) * 3u;
        uint i0 = transformed_indices.data[first];
        uint i1 = transformed_indices.data[first + 1u];
        uint i2 = transformed_indices.data[first + 2u];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices)
            continue;
        vec3 a = rt_vertex_position(i0);
        vec3 e1 = rt_vertex_position(i1) - a;
        vec3 e2 = rt_vertex_position(i2) - a;
        vec2 r = vec2(random(b + 1.1), random(b + 2.3));
        if (r.x + r.y > 1.0)
            r = 1.0 - r;
        vec3 normal = cross(e1, e2);
        normal = dot(normal, normal) > 0.0 ? normalize(normal) : vec3(0.0);
        vec3 position = a + e1 * r.x + e2 * r.y + normal * params.surface_distance;
        if (params.area_constrained != 0 &&
            prt_falloff(position, params.position, params.radius, params.falloff_mode, params.falloff_inverse) <
                random(b + 4.7))
            continue;
        // A lifetime of 0 stands for the container's maximum.
        float lifetime = params.lifetime > 0.0 ? params.lifetime : 1e30;
        prt_spawn(p, position, 0.05, params.color.rgb, lifetime, params.lifetime_randomness, b + 5.9);
        return;
    }
}

#endif
