/*
 * Reads the ModifierInjection records behind a particle container's "modifier" links and turns
 * them into shader text and buffer lists. particleInjectionsOf keeps one slot per link.
 * particleModifierBlocksFrom pastes each record's templates under its slot's prefix, and
 * particleExtraBindings renames extra bindings with that same prefix, so slot index, code prefix
 * and bound buffer stay aligned.
 */
#include "components/particles/particle_injection.h"

#include "graph/component.h"
#include "graph/output_payload.h"

namespace {

// The primitive constraint's row in the component type table, as registered in
// particle_components.cpp.
constexpr int32_t kPrimitiveConstraintType = 23;

}  // namespace

const ModifierInjection* particleInjectionOfLink(int32_t outputPinId)
{
    const OutputPin* pin = FindOutputPin(outputPinId);
    if (!pin || !pin->payload || pin->type != PinType::ParticleModifier)
        return nullptr;
    // The constraint's payload is a component, not a record: its first bytes
    // are no pin type, so the owner's class decides.
    const EngineComponent* owner = FindComponentByPinId(outputPinId);
    // This check must come before PayloadPinType, which reads the payload's first bytes.
    if (!owner || owner->typeId == kPrimitiveConstraintType)
        return nullptr;
    if (PayloadPinType(pin->payload) != PinType::ParticleModifier)
        return nullptr;
    return static_cast<const ModifierInjection*>(pin->payload);
}

std::vector<const ModifierInjection*> particleInjectionsOf(const InputPin* input)
{
    std::vector<const ModifierInjection*> records;
    if (!input)
        return records;
    records.reserve(input->connections.size());
    for (int32_t link : input->connections)
        records.push_back(particleInjectionOfLink(link));
    return records;
}

ParticleModifierBlocks particleModifierBlocksFrom(const std::vector<const ModifierInjection*>& records,
                                                  std::vector<GFXAPI::Buffer*>& buffers)
{
    ParticleModifierBlocks blocks;
    buffers.assign(records.size(), nullptr);
    for (size_t i = 0; i < records.size(); ++i) {
        const ModifierInjection* record = records[i];
        if (!record)
            continue;
        // The prefix comes from the position, so a null record leaves a gap instead of shifting
        // the later ones.
        const std::string prefix = modifierLinkPrefix(i);
        blocks.params += replaceNamePlaceholders(record->declarationTemplate, prefix);
        blocks.transform += replaceNamePlaceholders(record->applyTemplate, prefix);
        buffers[i] = record->parameterBlock;
    }
    return blocks;
}

BufferBindings particleExtraBindings(const ModifierInjection& record, size_t link)
{
    BufferBindings bindings;
    const std::string prefix = modifierLinkPrefix(link);
    for (const auto& entry : record.extraBindings)
        bindings[replaceNamePlaceholders(entry.first, prefix)] = entry.second;
    return bindings;
}
