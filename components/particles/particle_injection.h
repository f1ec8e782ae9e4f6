#pragma once
// How a particle container splices its linked emitters and modifiers: each
// "modifier" link i offers a particle-form ModifierInjection whose templates
// are pasted under the prefix "VM{i}" into the lifecycle program's two code
// blocks, and whose parameter block (and extra bindings) are bound under the
// same prefix. Main thread only.

#include "renderer/modifier_injection.h"

#include <cstdint>
#include <string>
#include <vector>

struct InputPin;

// The texts of "INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK" and
// "INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK".
struct ParticleModifierBlocks {
    std::string params;
    std::string transform;
};

// The particle-form record the output carries; null when the pin is gone,
// carries nothing or another kind of payload (the primitive constraint's
// output carries the component itself).
const ModifierInjection* particleInjectionOfLink(int32_t outputPinId);
// One entry per link in link order; null where a link offers no record.
std::vector<const ModifierInjection*> particleInjectionsOf(const InputPin* input);
// The blocks of the records, each under its position's prefix; `buffers`
// gets one parameter block per position (null for a missing record).
ParticleModifierBlocks particleModifierBlocksFrom(const std::vector<const ModifierInjection*>& records,
                                                  std::vector<GFXAPI::Buffer*>& buffers);
// The record's extra bindings with every "{Name}" of their names replaced by
// the prefix of link `link`.
BufferBindings particleExtraBindings(const ModifierInjection& record, size_t link);
