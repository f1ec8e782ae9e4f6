/*
 * Defines the GLSL texts that components splice into shader programs, the names of shared
 * parameter blocks, the "{Name}" substitution and two constant boxes. Modifier texts come in
 * pairs. A declaration brings in an include and a parameter block named "{Name}". An apply text,
 * wrapped in braces, calls into that block through "{Name}_params", so both texts must be expanded
 * with the same prefix. Emitter apply texts act only on dead particles, and most particle
 * modifiers act only on live ones. replaceName is the only executable code here.
 */
#include "graph/shader_templates.h"

namespace shader_templates {

// ---- Vertex modifiers ----

const char* const vertexmodifiernoisefx_apply =
    "\n"
    "\n"
    "{\n"
    "\tvertex_modifier_noise_apply({Name}_params, vtx_input);\n"
    "}\n"
    "\n";

// The uniform block is named by the link prefix and holds one VertexModifierNoiseParams member
// named "{Name}_params", which is exactly what the noise apply text passes together with
// vtx_input. The braces around each apply text give it its own scope, so locals of several spliced
// modifiers cannot clash.
const char* const vertexmodifiernoisefx_declaration =
    "\n"
    "\n"
    "#include <shaders/vertex_modifiers/noise_modifier.glsl>\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\tVertexModifierNoiseParams {Name}_params;\n"
    "};\n"
    "\n";

// Same shape as the noise pair: one call into twist_modifier.glsl with the block member and
// vtx_input.
const char* const vertexmodifiertwistfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tvertex_modifier_twist_apply({Name}_params, vtx_input);\n"
    "}\n"
    "\n";

const char* const vertexmodifiertwistfx_declaration =
    "\n"
    "\n"
    "#include <shaders/vertex_modifiers/twist_modifier.glsl>\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\tVertexModifierTwistParams {Name}_params;\n"
    "};\n"
    "\n";

// Same shape again, calling the function that texture_displace_modifier.glsl provides.
const char* const vertexmodifiertexturedisplacefx_apply =
    "\n"
    "\n"
    "{\n"
    "\tvertex_modifier_texture_displace_apply({Name}_params, vtx_input);\n"
    "}\n"
    "\n";

const char* const vertexmodifiertexturedisplacefx_declaration =
    "\n"
    "\n"
    "#include <shaders/vertex_modifiers/texture_displace_modifier.glsl>\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\tVertexModifierTextureDisplaceParams {Name}_params;\n"
    "};\n"
    "\n";

// Same shape as the others, with the uv modifier's function and params type.
const char* const vertexmodifieruvfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tvertex_modifier_uv_apply({Name}_params, vtx_input);\n"
    "}\n"
    "\n";

// Holds only two newlines, so splicing it adds no statements to the vertex code.
const char* const vertexmodifieruvfx_apply_unconfigured =
    "\n"
    "\n";

const char* const vertexmodifieruvfx_declaration =
    "\n"
    "\n"
    "#include <shaders/vertex_modifiers/uv_modifier.glsl>\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\tVertexModifierUVParams {Name}_params;\n"
    "};\n"
    "\n";

// Displaces along the incoming normal by the albedo texture's red channel. If the material has
// albedo_sampler -1, position and normal are written back unchanged. Two more samples, one texel
// step of 1/256 in u and in v, give the slopes that rebuild the normal. Example: b 0.5, b_x 0.6,
// b_y 0.5, normal_scale 2 gives nx (1,0,0.2) and ny (0,1,0); their cross product (-0.2,0,1) is
// then normalized. The new normal comes from the slopes alone, not from the incoming one. strength
// is a vec3, so the offset scales per axis.
const char* const vertexmodifierdisplacefx_apply =
    "\n"
    "{\n"
    "\tvec2 uv = vtx_input.uv0;\n"
    "\tvec3 n = vtx_input.norm;\n"
    "\tvec3 p = vtx_input.pos;\n"
    "\n"
    "\tMaterialPropertiesGPU material = materials.material_properties[{Name}_params.materialIndex];\n"
    "\tif (material.albedo_sampler != -1)\n"
    "\t{\n"
    "\t\tfloat b_x = materialTextureBilinear(material.albedo_sampler, uv + vec2(1.0 / 256.0, 0.0)).r;\n"
    "\t\tfloat b_y = materialTextureBilinear(material.albedo_sampler, uv + vec2(0.0, 1.0 / 256.0)).r;\n"
    "\n"
    "\t\tfloat b = materialTextureBilinear(material.albedo_sampler, uv).r;\n"
    "\t\tp += n * b * {Name}_params.strength;\n"
    "\n"
    "\t\t// skew normal\n"
    "\t\tvec3 nx = vec3(1.0, 0.0, {Name}_params.normal_scale * (b_x - b));\n"
    "\t\tvec3 ny = vec3(0.0, 1.0, {Name}_params.normal_scale * (b_y - b));\n"
    "\t\t\n"
    "\t\tn = normalize(cross(nx, ny));\n"
    "\t\t\n"
    "\t}\n"
    "\n"
    "\tvtx_input.pos = p;\n"
    "\tvtx_input.norm = n;\n"
    "\n"
    "}\n";

// The pads make the std140 offsets explicit: materialIndex 0, normal_scale 4, pads 8 and 12, and
// strength at 16, where std140 places a vec3 anyway. Any host-side struct filling this block has
// to use the same offsets.
const char* const vertexmodifierdisplacefx_declaration =
    "\n"
    "\n"
    "struct {Name}Params\n"
    "{\n"
    "\tint materialIndex;\n"
    "\tfloat normal_scale;\n"
    "\tfloat _pad1;\n"
    "\tfloat _pad2;\n"
    "\tvec3 strength;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\t{Name}Params {Name}_params;\n"
    "};\n"
    "\n";

// Under std140 rules, noise_phase sits at 0, noise_scale at 16 and scale at 32. The commented pad
// lines mark the four bytes left after each vec3.
const char* const vertexmodifiercustomfx_declaration =
    "\n"
    "\n"
    "struct {Name}Params\n"
    "{\n"
    "\tvec4 noise_phase;\n"
    "\tvec3 noise_scale;\n"
    "\t// _pad0;\n"
    "\tvec3 scale;\n"
    "\t// _pad1;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\t{Name}Params {Name}_params;\n"
    "};\n"
    "\n";

const char* const vertexmodifiercustomfx_program =
    "program";

// ---- Particle emitters and modifiers ----

const char* const particleemittergeometryfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (!prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
    "\t\tif (pending > 0)\n"
    "\t\t{\n"
    "\t\t\tparticle_emitter_geometry_emit({Name}_params, p, id);\n"
    "\t\t}\n"
    "\t}\n"
    "}\n"
    "\n";

// The apply text for this emitter runs only for dead particles. atomicAdd returns pending's value
// from before the decrement, so with pending 3 and five dead particles racing, the calls return 3,
// 2, 1, 0 and -1. Only the first three emit, and pending ends at -2. The atomic write is why this
// declaration uses a writable buffer block, not a uniform block.
const char* const particleemittergeometryfx_declaration =
    "\n"
    "\n"
    "#include <shaders/materials/raytrace_buffers.glsl>\n"
    "#include <shaders/materials/raytrace_commons.glsl>\n"
    "#include <shaders/emitters/geometry_emitter_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleEmitterGeometry_Params {Name}_params;\n"
    "};\n"
    "\n";

// Same dead-only, atomic pending protocol as the geometry emitter, calling the primitive emit
// function instead.
const char* const particleemitterprimitivefx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (!prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
    "\t\tif (pending > 0)\n"
    "\t\t{\n"
    "\t\t\tparticle_emitter_primitive_emit({Name}_params, p, id);\n"
    "\t\t}\n"
    "\t}\n"
    "}\n"
    "\n";

const char* const particleemitterprimitivefx_declaration =
    "\n"
    "\n"
    "#include <shaders/emitters/primitive_emitter_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleEmitterPrimitive_Params {Name}_params;\n"
    "};\n"
    "\n";

// Emits from a randomly chosen instance. The instance_count > 0 guard keeps the modulo below from
// dividing by zero. Up to 8 candidates are tried, each hashed from id, the seed and the attempt
// number pi. Example: with instance_count 10 and a hashed value ending in 7, candidate 7 reads
// transform rows 21 to 23. A candidate counts only when its first row's xyz has squared length
// above 0.00001, so zeroed transforms are skipped. If all 8 fail, pending is not touched and the
// particle stays dead for this pass.
const char* const particleemitterinstancesfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (!prt_is_alive(p.state) && {Name}_params.pending > 0 && instance_params_{Name}.instance_count > 0)\n"
    "\t{\n"
    "\t\tint final_emit_idx = -1;\n"
    "\t\tfor(int pi = 0; pi < 8; pi++)\n"
    "\t\t{\n"
    "\t\t\tconst float golden_ratio = 1.61803398875;\n"
    "\t\t\tfloat fid = random(float(id) * golden_ratio); //* fract(sin(id) * 43758.5453123);\n"
    "\t\t\tuint  instance_id = uint(fid * 10000000);\n"
    "\t\t\tinstance_id = instance_id + uint({Name}_params.seed) + pi * 7919;\n"
    "\t\t\tinstance_id = instance_id % instance_params_{Name}.instance_count;\n"
    "\n"
    "\t\t\t// lazy check\n"
    "\t\t\tuint  transform_idx = instance_id * 3;  // NOTE: This is hardcoded. Think how to make this somehow generic and shared with other code\n"
    "\t\t\tvec4  instance_transform0 = instance_transform_{Name}[transform_idx + 0];\n"
    "\n"
    "\t\t\tfloat s = dot(instance_transform0.xyz, instance_transform0.xyz);\n"
    "\t\t\tif (s > 0.00001)\n"
    "\t\t\t{\n"
    "\t\t\t\tfinal_emit_idx = int(instance_id);\n"
    "\t\t\t\tbreak;\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\n"
    "\t\tif (final_emit_idx != -1)\n"
    "\t\t{\n"
    "\t\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
    "\t\t\tif (pending > 0)\n"
    "\t\t\t{\n"
    "\t\t\t\tuint  transform_idx = uint(final_emit_idx) * 3;  // NOTE: This is hardcoded. Think how to make this somehow generic and shared with other code\n"
    "\t\t\t\tvec4  instance_transform0 = instance_transform_{Name}[transform_idx + 0];\n"
    "\t\t\t\tvec4  instance_transform1 = instance_transform_{Name}[transform_idx + 1];\n"
    "\t\t\t\tvec4  instance_transform2 = instance_transform_{Name}[transform_idx + 2];\n"
    "\n"
    "\t\t\t\tparticle_emitter_instances_emit({Name}_params, instance_transform0, instance_transform1, instance_transform2, p, id);\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n"
    "\n";

// Each instance owns three consecutive vec4 rows in the transform buffer, matching the "* 3" in
// the apply text, plus one uint in the color buffer. The emitter's params live in a storage block
// because the apply text decrements pending atomically. The four-int InstanceParams struct fills
// one 16-byte std140 row, and its block name carries the prefix, so each emitter link gets its own
// instance_count.
const char* const particleemitterinstancesfx_declaration =
    "\n"
    "\n"
    "#include <shaders/emitters/instances_emitter_inl.comp>\n"
    "\n"
    "layout(std430) buffer InstanceTransformBuffer{Name}\n"
    "{\n"
    "\tvec4 instance_transform_{Name}[];\n"
    "};\n"
    "\n"
    "layout(std430) buffer InstanceColorBuffer{Name}\n"
    "{\n"
    "\tuint instance_color_{Name}[];\n"
    "};\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleEmitterInstances_Params {Name}_params;\n"
    "};\n"
    "\n"
    "struct InstanceParams{Name}\n"
    "{\n"
    "\tint buffer_capacity;\n"
    "\tint stride;\n"
    "\tint indices_per_instance;\n"
    "\tint instance_count;\n"
    "};\n"
    "\n"
    "layout(std140) uniform InstanceParamsBuffer{Name}\n"
    "{\n"
    "\tInstanceParams{Name} instance_params_{Name};\n"
    "};\n"
    "\n";

// Particle modifiers like this one skip dead particles, the mirror image of the emitters, which
// touch only dead ones.
const char* const particlemodifierswirlfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tparticle_modifier_swirl({Name}_params, p, id);\n"
    "\t}\n"
    "}\n"
    "\n";

// The params sit in a buffer block, like the emitters', so the included code gets the block member
// by name.
const char* const particlemodifierswirlfx_declaration =
    "\n"
    "\n"
    "#include <shaders/particles/modifiers/swirl_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleModifierSwirl_Params {Name}_params;\n"
    "};\n"
    "\n";

// Same live-only guard as swirl, calling the colorize function.
const char* const particlemodifiercolorizefx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tparticle_modifier_colorize({Name}_params, p, id);\n"
    "\t}\n"
    "}\n"
    "\n";

const char* const particlemodifiercolorizefx_declaration =
    "\n"
    "\n"
    "#include <shaders/particles/modifiers/colorize_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleModifierColorize_Params {Name}_params;\n"
    "};\n"
    "\n";

// Same live-only guard, calling the curl function.
const char* const particlemodifiercurlfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tparticle_modifier_curl({Name}_params, p, id);\n"
    "\t}\n"
    "}\n"
    "\n";

const char* const particlemodifiercurlfx_declaration =
    "\n"
    "\n"
    "#include <shaders/particles/modifiers/curl_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleModifierCurl_Params {Name}_params;\n"
    "};\n"
    "\n";

// Same live-only guard; whatever happens to a live particle is up to particle_modifier_noise_kill.
const char* const particlemodifiernoisekillfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tif (prt_is_alive(p.state))\n"
    "\t{\n"
    "\t\tparticle_modifier_noise_kill({Name}_params, p, id);\n"
    "\t}\n"
    "}\n"
    "\n";

const char* const particlemodifiernoisekillfx_declaration =
    "\n"
    "\n"
    "#include <shaders/particles/modifiers/noise_kill_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tParticleModifierNoiseKill_Params {Name}_params;\n"
    "};\n"
    "\n";

// This text has no prt_is_alive check, so it moves every particle, dead ones included. Example:
// velocity (0,2,0) with time_step 0.5 adds 1 to y each run.
const char* const particlemodifiervelocityfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tvec3 modifier_position = {Name}_params.position;\n"
    "\tp.pos += {Name}_params.velocity * {Name}_params.time_step;\n"
    "}\n"
    "\n";

// Each vec3 is followed by a 4-byte scalar that fills its 16-byte std140 slot: position 0,
// falloff_mode 12, radius 16, falloff_inverse 28, velocity 32, time_step 44, for 48 bytes in all.
const char* const particlemodifiervelocityfx_declaration =
    "\n"
    "\n"
    "struct {Name}Params\n"
    "{\n"
    "\tvec3 position;\n"
    "\tint falloff_mode;\n"
    "\tvec3 radius;\n"
    "\tint falloff_inverse;\n"
    "\tvec3 velocity;\n"
    "\tfloat time_step;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform {Name}\n"
    "{\n"
    "\t{Name}Params {Name}_params;\n"
    "};\n"
    "\n";

// ---- Instance modifier ----

const char* const instancemodifierrandomizerfx_apply =
    "\n"
    "\n"
    "{\n"
    "\tinstance_modifier_randomizer({Name}_params, instance, id);\n"
    "}\n"
    "\n";

// The matching apply text runs per instance, passing `instance` and `id` to the randomizer
// function this include provides, with params in a buffer block.
const char* const instancemodifierrandomizerfx_declaration =
    "\n"
    "\n"
    "#include <shaders/instance_modifiers/randomizer_inl.comp>\n"
    "\n"
    "layout (std140, row_major) buffer {Name}\n"
    "{\n"
    "\tInstanceModifierRandomizer_Params {Name}_params;\n"
    "};\n"
    "\n";

// ---- Material overrides, spliced through the "INLINE_" material-override define ----

const char* const material_override_shader =
    "\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_ALBEDO\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn albedo;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_EMISSIVE\n"
    "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn emissive;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_ROUGHNESS\n"
    "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn roughness;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_METALNESS\n"
    "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn 1.0;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_NORMAL\n"
    "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn normal;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_DISCARD\n"
    "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn false;\n"
    "}\n"
    "#endif\n"
    "\n"
    "\n";

// Unlike material_override_shader, where every override sits inside "#if 0" and compiles to
// nothing, this text defines MATERIAL_OVERRIDE_ALBEDO. It returns the vertex colour with alpha
// forced to 1, ignoring the incoming albedo. It needs vtx_input.vColor in scope wherever it is
// spliced.
const char* const voxelizationfx_material_override =
    "\n"
    "\n"
    "#define MATERIAL_OVERRIDE_ALBEDO 1\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn vec4(vtx_input.vColor.rgb, 1.0);\n"
    "}\n"
    "\n";

// ---- Post-processing and texture programs ----

const char* const postcustomfx_template =
    "\n"
    "\n"
    "in vec2 vTexcoord0;\n"
    "uniform sampler2D s_texture0;\n"
    "\n"
    "// user-provided images\n"
    "uniform sampler2D sImage1;\n"
    "uniform sampler2D sImage2;\n"
    "uniform sampler2D sImage3;\n"
    "\n"
    "struct PostprocessParams\n"
    "{\n"
    "\tvec2  resolution;\n"
    "\tvec2  inv_resolution;\n"
    "\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat _pad0;\n"
    "\tfloat _pad1;\n"
    "\t\n"
    "\tint   txt1_flip_y;\n"
    "\tint   txt2_flip_y;\n"
    "\tint   txt3_flip_y;\n"
    "\tint   _pad2;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform PostprocessParamsBuffer {\n"
    "\tPostprocessParams params;\n"
    "};\n"
    "\n"
    "\n"
    "layout(location = 0) out vec4 outColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\toutColor = texture(s_texture0, vTexcoord0);\n"
    "\tvec2 vTexcoord1 = vTexcoord0;\n"
    "\tvec2 vTexcoord2 = vTexcoord0;\n"
    "\tvec2 vTexcoord3 = vTexcoord0;\n"
    "\tif (params.txt1_flip_y != 0)\n"
    "\t\tvTexcoord1.y = 1.0 - vTexcoord1.y;\n"
    "\tif (params.txt2_flip_y != 0)\n"
    "\t\tvTexcoord2.y = 1.0 - vTexcoord2.y;\n"
    "\tif (params.txt3_flip_y != 0)\n"
    "\t\tvTexcoord3.y = 1.0 - vTexcoord3.y;\n"
    "\n"
    "\t// overwrite outColor\n"
    "#inline <INLINE_POSTPROCESS_BLOCK>\n"
    "\n"
    "}\n"
    "\n";

// Uses names from postcustomfx_template, where outColor already holds the s_texture0 sample.
// Multiplying by param1 means 0 gives black and 1 leaves the image unchanged. In the template,
// each nonzero flip flag mirrors that image's v, so 0.25 becomes 0.75.
const char* const postcustomfx_program =
    "\n"
    "{\n"
    "    outColor *= params.param1;\n"
    "}\n";

// Draws with no vertex attributes. Positions and uvs are pulled from flat float arrays by
// SYS_VertexIndex, so vertex 5 reads coords 15 to 17 and uv0 10 to 11. The matrices are loose
// uniforms here, unlike texgencustomfx_vertex.
const char* const postcustomfx_vertex =
    "\n"
    "\n"
    "#version 430\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "layout(std430) buffer VTXCoords {\n"
    "\tfloat coords[];\n"
    "} vtx_coords;\n"
    "\n"
    "vec3 vtx_coords_load(uint idx)\n"
    "{\n"
    "\treturn vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);\n"
    "}\n"
    "\n"
    "layout(std430) buffer VTXUV0 {\n"
    "\tfloat uv0[];\n"
    "} vtx_uv0;\n"
    "\n"
    "vec2 vtx_uv0_load(uint idx)\n"
    "{\n"
    "\treturn vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);\n"
    "}\n"
    "\n"
    "uniform mat4 mModelview;\n"
    "uniform mat4 mProjection;\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main() {\n"
    "\tgl_Position = mProjection * mModelview * vec4(vtx_coords_load(SYS_VertexIndex), 1.0);\n"
    "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"
    "}\n"
    "\n";

// Declares the params block, but main ignores it and writes the constant colour (1, 0, 0.5, 1) to
// every pixel.
const char* const texgencustomfx_program =
    "\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "struct TexGenCustomParams\n"
    "{\n"
    "\tvec2 resolution;\n"
    "\tvec2 resolutionInv;\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat _pad0;\n"
    "\tfloat _pad1;\n"
    "};\n"
    "\n"
    "\n"
    "in vec2 vTexcoord0;\n"
    "\n"
    "layout(location = 0) out vec4 outColor;\n"
    "\n"
    "layout(std140, row_major) uniform TexGenCustomParamsBuffer{\n"
    "\tTexGenCustomParams params;\n"
    "};\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec4 base_color = vec4(1.0, 0.0, 0.5, 1.0);\n"
    "\toutColor = base_color;\n"
    "}\n"
    "\n";

// Same index-pulled vertex fetch as postcustomfx_vertex, but the matrices come from the
// TransformParamsBuffer block.
const char* const texgencustomfx_vertex =
    "\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "layout(std140, row_major) uniform TransformParamsBuffer{\n"
    "\tEntityTransformParams transform_params;\n"
    "};\n"
    "\n"
    "layout(std430) buffer VTXCoords {\n"
    "\tfloat coords[];\n"
    "} vtx_coords;\n"
    "\n"
    "vec3 vtx_coords_load(uint idx)\n"
    "{\n"
    "\treturn vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);\n"
    "}\n"
    "\n"
    "layout(std430) buffer VTXUV0 {\n"
    "\tfloat uv0[];\n"
    "} vtx_uv0;\n"
    "\n"
    "vec2 vtx_uv0_load(uint idx)\n"
    "{\n"
    "\treturn vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);\n"
    "}\n"
    "\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main() {\n"
    "\tgl_Position = transform_params.mProjection * transform_params.mModelView * vec4(vtx_coords_load(SYS_VertexIndex), 1.0);\n"
    "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"
    "}\n"
    "\n"
    "\n";

// Each 8x8 work group covers one tile. Work group (2,1) with local id (3,4) handles pixel (2*8+3,
// 1*8+4) = (19,12). The source's red channel is copied into all four channels of the destination.
const char* const texprocesscustomfx_program =
    "\n"
    "\n"
    "#version 460\n"
    "\n"
    "layout (local_size_x = 8, local_size_y = 8) in;\n"
    "\n"
    "struct TextureProcessParams\n"
    "{\n"
    "\tint width;\n"
    "\tint height;\n"
    "\tfloat width_inv;\n"
    "\tfloat height_inv;\n"
    "\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat param3;\n"
    "\tfloat param4;\n"
    "\tvec4  param_color;\n"
    "\tTextureResourceParams txt_params;\n"
    "};\n"
    "\n"
    "layout(std140, row_major) uniform TextureProcessParamsBuffer {\n"
    "\tTextureProcessParams texture_process_params;\n"
    "};\n"
    "\n"
    "// Format will be replaced by caller/preprocessor based on actual output texture\n"
    "uniform sampler2D                     sSource;\n"
    "layout(OUTPUT_FORMAT) uniform image2D imDest;\n"
    "\n"
    "void main() {\n"
    "\n"
    "\tuvec2 tile_pos = gl_WorkGroupID.xy;\n"
    "\tuvec2 pixel_pos = tile_pos.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy;\n"
    "\n"
    "\tfloat depth = texelFetch(sSource, ivec2(pixel_pos), 0).r;\n"
    "\timageStore(imDest, ivec2(pixel_pos), vec4(depth));\n"
    "}\n"
    "\n";

// TexGenCustomParamsBuffer and TransformParamsBuffer appear verbatim as block names in the texgen
// texts above, and InstanceParamsBuffer begins the instances emitter's prefixed block name. These
// constants and the texts have to change together.
const char* const kInstanceParamsBuffer = "InstanceParamsBuffer";
const char* const kInstancingGeneratorParamsBuffer = "InstancingGeneratorParamsBuffer";
const char* const kProcessInstanceModifiersParamsBuffer = "ProcessInstanceModifiersParamsBuffer";
const char* const kTexGenCustomParamsBuffer = "TexGenCustomParamsBuffer";
const char* const kCustomPostprocessParamsBuffer = "CustomPostprocessParamsBuffer";
const char* const kTransformParamsBuffer = "TransformParamsBuffer";

// Builds a new string by copying the text between placeholders and writing prefix in place of each
// "{Name}". Example: "{Name}_params" with prefix "m0" finds the placeholder at 0, appends nothing,
// appends "m0", then continues from 6 and appends "_params". Empty text yields an empty string,
// and text without a placeholder is copied whole.
std::string replaceName(std::string_view text, std::string_view prefix)
{
    constexpr std::string_view kPlaceholder = "{Name}";
    std::string result;
    result.reserve(text.size());
    size_t begin = 0;
    // Searching resumes at begin in the source text, never in result, so a prefix that itself
    // contains "{Name}" is not expanded again.
    for (size_t at = text.find(kPlaceholder); at != std::string_view::npos; at = text.find(kPlaceholder, begin)) {
        result.append(text.substr(begin, at - begin));
        result.append(prefix);
        begin = at + kPlaceholder.size();
    }
    // Appends the tail after the last placeholder, or the whole text when none was found.
    result.append(text.substr(begin));
    return result;
}

}  // namespace shader_templates

// Defined at global scope, outside shader_templates, as the header declares them.
const BoxConstant kUnitBox = {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
const BoxConstant kHalfUnitBox = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
