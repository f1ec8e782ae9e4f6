// Texture displace vertex modifier: projects the vertex onto a plane of the
// modifier (or around its axis), reads the red channel of the modifier's
// texture there and displaces the vertex by it, along its normal or away
// from the modifier's centre, weighted by a falloff curve. The texture is
// the albedo of the material record the modifier appends each frame.
// Runs in object space: the modifier's frame is placed in the object's space
// by W, its matrix with its parents' (so "Position" and "Rotation" move it).

#ifndef VERTEX_MODIFIER_TEXTURE_DISPLACE_GLSL
#define VERTEX_MODIFIER_TEXTURE_DISPLACE_GLSL

// 496 bytes.
struct VertexModifierTextureDisplaceParams
{
    mat4 world_inverse;
    mat4 world;
    mat4 modifier;
    mat4 modifier_inverse;
    mat4 object_to_modifier; // M^-1 W
    mat4 modifier_to_object;
    vec3 strength;
    float noise_base;        // subtracted from the texture value
    vec3 scale;              // xy: extent of the texture on the plane
    int inverse_falloff;
    vec3 position;
    int displacement_mode;   // 0 along the normal, 1 radial
    vec3 radius;
    int absolute_value;
    int falloff_row;         // row of s_Curves
    int material_index;      // record of the frame's material table
    int radial_mapping;
    int smooth_displacement;
    int mapping_plane;       // 0 YZ, 1 XZ, 2 XY
    int _unused0;
    int _unused1;
    int _unused2;
    int texture_from_file;   // image files are stored top row first
    int _reserved0;
    float _reserved1;
    float _reserved2;
};

float vmTextureDisplaceFalloff(VertexModifierTextureDisplaceParams params, vec3 local)
{
    float d = length(local / max(abs(params.radius), vec3(1e-6)));
    float w = d < 1.0 ? globalSampleRow(s_Curves, params.falloff_row, 1.0 - d).r : 0.0;
    return params.inverse_falloff != 0 ? 1.0 - w : w;
}

vec2 vmTextureDisplaceUV(VertexModifierTextureDisplaceParams params, vec3 local)
{
    // The plane's two axes and the third (the radial mapping's height).
    vec3 p = params.mapping_plane == 0 ? local.yzx : (params.mapping_plane == 1 ? local.xzy : local.xyz);
    vec2 extent = max(abs(params.scale.xy), vec2(1e-6));
    vec2 uv;
    if (params.radial_mapping != 0)
        uv = vec2(atan(p.y, p.x) * (0.5 / 3.14159265) + 0.5, p.z / extent.y * 0.5 + 0.5);
    else
        uv = p.xy / extent * 0.5 + 0.5;
    if (params.texture_from_file != 0)
        uv.y = 1.0 - uv.y;
    return uv;
}

// Bilinear, repeating, from level 0, by hand: the material textures' sampler
// is anisotropic, and a vertex stage has no footprint for it (llvmpipe takes
// one from the neighbouring vertices, whatever the level asked for).
vec4 vmTextureDisplaceBilinear(sampler2D image, vec2 uv)
{
    ivec2 size = max(textureSize(image, 0), ivec2(1));
    vec2 t = uv * vec2(size) - 0.5;
    vec2 corner = floor(t);
    vec2 f = t - corner;
    ivec2 a = ivec2(mod(corner, vec2(size)));
    ivec2 b = ivec2(mod(corner + 1.0, vec2(size)));
    vec4 low = mix(texelFetch(image, a, 0), texelFetch(image, ivec2(b.x, a.y), 0), f.x);
    vec4 high = mix(texelFetch(image, ivec2(a.x, b.y), 0), texelFetch(image, b, 0), f.x);
    return mix(low, high, f.y);
}

// Each material texture by a constant index: llvmpipe's compiler crashes on
// a sampler array indexed by a variable in a vertex stage once a texture is
// bound there.
#define VM_TEXTURE_DISPLACE_EACH(CASE) \
    CASE(0) CASE(1) CASE(2) CASE(3) CASE(4) CASE(5) CASE(6) CASE(7) \
    CASE(8) CASE(9) CASE(10) CASE(11) CASE(12) CASE(13) CASE(14) CASE(15)
#define VM_TEXTURE_DISPLACE_READ(i) case i: return vmTextureDisplaceBilinear(material_textures[i], uv);
#define VM_TEXTURE_DISPLACE_SIZE(i) case i: return textureSize(material_textures[i], 0);

vec4 vmTextureDisplaceRead(int index, vec2 uv)
{
    switch (index) { VM_TEXTURE_DISPLACE_EACH(VM_TEXTURE_DISPLACE_READ) }
    return vec4(0.0);
}

ivec2 vmTextureDisplaceSize(int index)
{
    switch (index) { VM_TEXTURE_DISPLACE_EACH(VM_TEXTURE_DISPLACE_SIZE) }
    return ivec2(1);
}

void vertex_modifier_texture_displace_apply(VertexModifierTextureDisplaceParams params, inout VertexInput v)
{
    int count = materials.material_properties.length();
    if (count == 0)
        return;
    MaterialPropertiesGPU material = materials.material_properties[clamp(params.material_index, 0, count - 1)];
    int image = material.albedo_sampler;
    if (image < 0 || image >= MATERIAL_TEXTURE_COUNT)
        return;

    vec3 local = (params.world_inverse * vec4(v.pos, 1.0)).xyz;
    float weight = vmTextureDisplaceFalloff(params, local);
    vec2 uv = vmTextureDisplaceUV(params, local);
    float value;
    if (params.smooth_displacement != 0) {
        vec2 texel = 1.0 / vec2(vmTextureDisplaceSize(image));
        value = 0.25 * (vmTextureDisplaceRead(image, uv + vec2(texel.x, 0.0)).r +
                        vmTextureDisplaceRead(image, uv - vec2(texel.x, 0.0)).r +
                        vmTextureDisplaceRead(image, uv + vec2(0.0, texel.y)).r +
                        vmTextureDisplaceRead(image, uv - vec2(0.0, texel.y)).r);
    } else {
        value = vmTextureDisplaceRead(image, uv).r;
    }
    float amount = value - params.noise_base;
    if (params.absolute_value != 0)
        amount = abs(amount);

    vec3 direction = v.norm;
    if (params.displacement_mode == 1) {
        vec3 away = length(local) > 1e-6 ? normalize(local) : vec3(0.0);
        direction = mat3(params.world) * away;
    }
    v.pos += direction * (amount * weight) * params.strength;
}

#endif
