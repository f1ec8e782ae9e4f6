#pragma once
// GLSL texts that component classes splice into shader programs. Modifier
// components copy an apply template (code run per vertex, particle or instance)
// and a declaration template (includes and the parameter block) into their
// ModifierInjection; the host replaces every "{Name}" with the link prefix.
// The texts are byte-exact: assembled programs must hash the same in every run
// so compute programs keep hitting the SPIR-V disk cache.

#include <string>
#include <string_view>

namespace shader_templates {

// ---- Vertex modifiers: apply templates take `vtx_input`; declaration templates declare a uniform block named "{Name}". ----
extern const char* const vertexmodifiernoisefx_apply;
extern const char* const vertexmodifiernoisefx_declaration;
extern const char* const vertexmodifiertwistfx_apply;
extern const char* const vertexmodifiertwistfx_declaration;
extern const char* const vertexmodifiertexturedisplacefx_apply;
extern const char* const vertexmodifiertexturedisplacefx_declaration;
extern const char* const vertexmodifieruvfx_apply;
extern const char* const vertexmodifieruvfx_apply_unconfigured;
extern const char* const vertexmodifieruvfx_declaration;
extern const char* const vertexmodifierdisplacefx_apply;
extern const char* const vertexmodifierdisplacefx_declaration;
extern const char* const vertexmodifiercustomfx_declaration;
extern const char* const vertexmodifiercustomfx_program;

// ---- Particle emitters and modifiers: apply templates run per particle `p` with index `id`;
// declaration templates declare a storage block named "{Name}". ----
extern const char* const particleemittergeometryfx_apply;
extern const char* const particleemittergeometryfx_declaration;
extern const char* const particleemitterprimitivefx_apply;
extern const char* const particleemitterprimitivefx_declaration;
extern const char* const particleemitterinstancesfx_apply;
extern const char* const particleemitterinstancesfx_declaration;
extern const char* const particlemodifierswirlfx_apply;
extern const char* const particlemodifierswirlfx_declaration;
extern const char* const particlemodifiercolorizefx_apply;
extern const char* const particlemodifiercolorizefx_declaration;
extern const char* const particlemodifiercurlfx_apply;
extern const char* const particlemodifiercurlfx_declaration;
extern const char* const particlemodifiernoisekillfx_apply;
extern const char* const particlemodifiernoisekillfx_declaration;
extern const char* const particlemodifiervelocityfx_apply;
extern const char* const particlemodifiervelocityfx_declaration;

// ---- Instance modifier. ----
extern const char* const instancemodifierrandomizerfx_apply;
extern const char* const instancemodifierrandomizerfx_declaration;

// ---- Material overrides, spliced through the "INLINE_" material-override define. ----
extern const char* const material_override_shader;
extern const char* const voxelizationfx_material_override;

// ---- Post-processing and texture programs. ----
extern const char* const postcustomfx_template;
extern const char* const postcustomfx_program;
extern const char* const postcustomfx_vertex;
extern const char* const texgencustomfx_program;
extern const char* const texgencustomfx_vertex;
extern const char* const texprocesscustomfx_program;

// Names of GPU parameter blocks shared by several units.
extern const char* const kInstanceParamsBuffer;
extern const char* const kInstancingGeneratorParamsBuffer;
extern const char* const kProcessInstanceModifiersParamsBuffer;
extern const char* const kTexGenCustomParamsBuffer;
extern const char* const kCustomPostprocessParamsBuffer;
extern const char* const kTransformParamsBuffer;

// Every "{Name}" of a template replaced by the link prefix.
std::string replaceName(std::string_view text, std::string_view prefix);

}  // namespace shader_templates

// Boxes the modifier components scale by their own parameters (minimum first).
struct BoxConstant {
    float minimum[3];
    float maximum[3];
};
extern const BoxConstant kUnitBox;      // (-1,-1,-1)..(1,1,1): vertex modifiers
extern const BoxConstant kHalfUnitBox;  // (-0.5,-0.5,-0.5)..(0.5,0.5,0.5): instancingvoxelizerfx
