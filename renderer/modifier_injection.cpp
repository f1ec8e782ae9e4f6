/*
 * Builds modifier payloads and splices their GLSL templates into a host's programs.
 * vertexModifierBlocksGather reads the host's input links, keeping only vertex-modifier payloads
 * and using null for any other link. vertexModifierBlocksFrom replaces "{Name}" with each link's
 * prefix "VM{i}", joins the declarations into one block and the apply templates into the local or
 * world block by stage, and collects one parameter block per link.
 * bufferBindingsAddVertexModifiers binds those blocks under the same prefixes, and
 * vertexModifiersApply writes the code blocks into the material's programs as defines. Prefixes
 * and binding keys match only because the buffer vector keeps one position per link, null entries
 * included.
 */
#include "renderer/modifier_injection.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "graph/component.h"
#include "graph/output_payload.h"
#include "scene/material.h"

#include <fmt/format.h>

#include <utility>

// Leaves pinType at 16 and stage at 1 from the member initialisers.
ModifierInjection::ModifierInjection(std::string name_, std::string applyTemplate_,
                                     std::string declarationTemplate_, GFXAPI::Buffer* parameterBlock_)
    : name(std::move(name_)),
      applyTemplate(std::move(applyTemplate_)),
      declarationTemplate(std::move(declarationTemplate_)),
      parameterBlock(parameterBlock_)
{
}

// Differs from the plain constructor only in the pin type. Stage stays 1 and extraBindings stays
// empty.
ModifierInjection modifierInjectionParticle(std::string name, std::string applyTemplate,
                                            std::string declarationTemplate, GFXAPI::Buffer* parameterBlock)
{
    ModifierInjection record(std::move(name), std::move(applyTemplate), std::move(declarationTemplate),
                             parameterBlock);
    record.pinType = PinType::ParticleModifier;
    return record;
}

// Link 2 gives "VM2".
std::string modifierLinkPrefix(size_t link)
{
    return fmt::format("VM{0}", link);
}

// The search resumes after the inserted prefix. Example: "{Name}_a + {Name}_b" with "VM0" gives
// "VM0_a + VM0_b".
std::string replaceNamePlaceholders(std::string_view text, std::string_view prefix)
{
    std::string result(text);
    size_t start = 0;
    for (;;) {
        const size_t found = result.find(kModifierNamePlaceholder, start);
        if (found == std::string::npos)
            return result;
        result.replace(found, kModifierNamePlaceholder.size(), prefix);
        start = found + prefix.size();
    }
}

// The key comes from the buffer's position, so it matches the prefix that the templates of that
// link received. Null entries are skipped, and existing keys are overwritten.
BufferBindings& bufferBindingsAddVertexModifiers(BufferBindings& bindings,
                                                 const std::vector<GFXAPI::Buffer*>& buffers)
{
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i])
            bindings[modifierLinkPrefix(i)] = GFXAPI::bindingFromBuffer(buffers[i]);
    }
    return bindings;
}

VertexModifierBlocks vertexModifierBlocksFrom(const std::vector<const ModifierInjection*>& records,
                                              std::vector<GFXAPI::Buffer*>& buffers)
{
    VertexModifierBlocks blocks;
    // Cleared so that position i in `buffers` is always link i of `records`.
    buffers.clear();
    buffers.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ModifierInjection* record = records[i];
        // A null record keeps its position with a null buffer and adds no code.
        if (!record) {
            buffers.push_back(nullptr);
            continue;
        }
        const std::string prefix = modifierLinkPrefix(i);
        // The declaration is always added. A stage other than 0 or 1 contributes only the
        // declaration and the buffer.
        blocks.params += replaceNamePlaceholders(record->declarationTemplate, prefix);
        if (record->stage == 0)
            blocks.local += replaceNamePlaceholders(record->applyTemplate, prefix);
        else if (record->stage == 1)
            blocks.world += replaceNamePlaceholders(record->applyTemplate, prefix);
        buffers.push_back(record->parameterBlock);
    }
    return blocks;
}

VertexModifierBlocks vertexModifierBlocksGather(const InputPin* input, std::vector<GFXAPI::Buffer*>& buffers)
{
    std::vector<const ModifierInjection*> records;
    if (input) {
        records.reserve(input->connections.size());
        // One entry is pushed per link, a null one for non-matching payloads, so the prefix index
        // equals the link position.
        for (int32_t link : input->connections) {
            // A record of another kind (a hand-edited graph) offers nothing.
            const void* payload = FindOutputPayload(link);
            records.push_back(payload && PayloadPinType(payload) == PinType::VertexModifier
                                  ? static_cast<const ModifierInjection*>(payload)
                                  : nullptr);
        }
    }
    return vertexModifierBlocksFrom(records, buffers);
}

void vertexModifiersApply(Material* material, const VertexModifierBlocks& blocks)
{
    if (!material)
        return;
    // Each block is assigned even when empty, which removes blocks from an earlier splice. A null
    // program is skipped.
    for (ShaderProgram* program : {material->deferredProgram, material->shadowProgram}) {
        if (!program)
            continue;
        program->defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = blocks.params;
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = blocks.local;
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"] = blocks.world;
    }
    // The override text stays; the next program request rebuilds with the
    // new blocks (the geometry-pass program included).
    material->overrideRebuild.countdown = 1;
}
