#pragma once
// Vertex and instance modifiers publish GLSL templates and a parameter block
// on their output pin; a host (mesh renderer, primitive, instancing
// generator, particle system) splices the templates of its linked modifiers
// into its own programs, each link under its own prefix "VM{i}" (i = the
// link's position in the host's input, counted over every link), and binds
// each block under that prefix. Main thread only.

#include "engine/api/binding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct InputPin;
struct Material;

// The payload of a "vm" output (pin type 16), without the stage of an "im"
// output (pin type 20), and of a particle node's "modifier" output (pin type
// 11, with extra bindings).
struct ModifierInjection {
    ModifierInjection() = default;
    // Pin type 16, world space.
    ModifierInjection(std::string name, std::string applyTemplate, std::string declarationTemplate,
                      GFXAPI::Buffer* parameterBlock);

    int32_t pinType = 16;
    std::string name;                 // "{class}/{component}"; hosts do not read it
    std::string applyTemplate;        // statements on `vtx_input` (or `instance`, `id`)
    std::string declarationTemplate;  // the block declaration and function include
    GFXAPI::Buffer* parameterBlock = nullptr;
    // 0: applied in object space, 1: in world space, other: the apply template is not used.
    int32_t stage = 1;
    // Particle form: further blocks the host binds, every "{Name}" in their
    // names replaced by the link prefix.
    BufferBindings extraBindings;
};

// The particle form: pin type 11, no extra bindings.
ModifierInjection modifierInjectionParticle(std::string name, std::string applyTemplate,
                                            std::string declarationTemplate, GFXAPI::Buffer* parameterBlock);

constexpr std::string_view kModifierNamePlaceholder = "{Name}";

// "VM{i}"
std::string modifierLinkPrefix(size_t link);
// Every "{Name}" replaced by the prefix; text the prefix brings in is not
// searched again.
std::string replaceNamePlaceholders(std::string_view text, std::string_view prefix);
// For each non-null buffer at position i: "VM{i}" -> the whole buffer.
BufferBindings& bufferBindingsAddVertexModifiers(BufferBindings& bindings,
                                                 const std::vector<GFXAPI::Buffer*>& buffers);

// ---- Host splice of vertex modifiers ----

// The three code blocks of a host's vertex stage.
struct VertexModifierBlocks {
    std::string params;  // "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"
    std::string local;   // "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"
    std::string world;   // "INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"
};

// The blocks of the "vm" input's links, in link order, and one parameter
// block (null for a link without a record) per link into `buffers`.
VertexModifierBlocks vertexModifierBlocksGather(const InputPin* input, std::vector<GFXAPI::Buffer*>& buffers);
// The same from records already found (null entries keep their position).
VertexModifierBlocks vertexModifierBlocksFrom(const std::vector<const ModifierInjection*>& records,
                                              std::vector<GFXAPI::Buffer*>& buffers);
// Writes the three blocks into the material's deferred and shadow programs
// (empty texts remove earlier blocks) and makes the material rebuild its
// programs at its next program request.
void vertexModifiersApply(Material* material, const VertexModifierBlocks& blocks);
