#pragma once
// Instances: a set of per-instance GPU buffers (affine transforms, colours,
// hashes) with a 16-byte parameter block, carried from the component that
// makes them to the renderers that draw them; the process-wide set of one
// identity instance that renderers without instances bind; and the
// instance-modifier chain, whose linked modifiers' GLSL templates are spliced
// into one compute program (cached by its code) and run over every instance.
// Main thread only.

#include "engine/api/binding.h"
#include "engine/timestep.h"

#include <cstdint>
#include <string>
#include <vector>

struct ModifierInjection;
struct ShaderProgram;
struct InputPin;

// "InstanceParams" (std140, bound as "InstanceParamsBuffer").
struct InstanceParams {
    int32_t bufferCapacity = 0;
    int32_t stride = 3;  // vec4 rows per instance transform
    int32_t indicesPerInstance = 0;
    int32_t instanceCount = 0;
};
static_assert(sizeof(InstanceParams) == 16);

constexpr uint32_t kInstanceTransformBytes = 48;  // three rows of four floats
constexpr uint32_t kInstanceColorBytes = 8;       // four half floats
constexpr uint32_t kInstanceHashBytes = 4;
// The most instances the generators that bound their counts ask for: one set
// stays within the storage-block sizes drivers offer (48 MiB of transforms).
constexpr uint32_t kInstanceMaxCount = 1u << 20;
// The most a set holds at all: above it the capacity, count * 110 / 100 in
// 32 bits, would overflow.
constexpr uint32_t kInstanceCountLimit = 39045157;

struct InstanceBuffers {
    InstanceParams params;
    GFXAPI::BufferBinding paramsBinding;
    uint32_t count = 0;
    uint32_t capacity = 0;
    GFXAPI::Buffer* transforms = nullptr;  // "InstancingTransforms"
    GFXAPI::Buffer* colors = nullptr;      // "InstancingColors"
    GFXAPI::Buffer* hashes = nullptr;      // "InstancingHash"
    GFXAPI::Buffer* paramsBuffer = nullptr;  // "InstanceParams"
};

// Payload of every "inst" output.
struct InstanceOutput {
    int32_t pinType = 12;
    std::string name;  // "{0}/internal" with the generator's name
    InstanceBuffers* instances = nullptr;
};

// The count a generator may ask for from a parameter value: negative, NaN
// and fractional parts give the whole part at least 0; more than
// kInstanceMaxCount is lowered to it with the warning
// "Instance count %.0f lowered to %u".
uint32_t instanceCountClamp(double requested);
// The capacity a set of `capacity` grows to for `count` instances: unchanged
// when it suffices, else count * 110 / 100 (small counts get no headroom).
uint32_t instanceBuffersGrownCapacity(uint32_t capacity, uint32_t count);

// The most instances this driver can generate and draw in one set: one
// dispatch of 64-wide groups covers them, and the transforms of the grown
// capacity fit one storage block. Never above kInstanceCountLimit.
uint32_t instanceBuffersDriverMaxCount();

// A new set of `count` instances (at most kInstanceCountLimit), zero-filled,
// its parameter block uploaded as {count, 3, 0, 0}. Release it with
// instanceBuffersDestroy.
InstanceBuffers* instanceBuffersCreate(uint32_t count);
void instanceBuffersDestroy(InstanceBuffers* set);
// Sets the count (at most kInstanceCountLimit). Within the capacity nothing
// else changes; beyond it the three per-instance buffers are made again,
// zero-filled (the contents are lost), and the parameter block is uploaded
// with 0 instances.
void instanceBuffersResize(InstanceBuffers* set, uint32_t count);
// Writes {count, 3, 0, instanceCount} into the set's own parameter buffer.
void instanceBuffersUploadParams(InstanceBuffers* set, int32_t instanceCount);
// The process-wide set of one white identity instance with hash 0, its block
// bound as the inline constant {1, 0, 0, 1}. Made on first use, never changed.
InstanceBuffers* instanceBuffersDefault();

// "InstanceParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer"
// and "InstanceHashBuffer" of the set, or of the default set for null.
BufferBindings& bufferBindingsAddInstances(BufferBindings& bindings, InstanceBuffers* instances);

// The InstanceBuffers of the first link of an "inst" input, or null.
InstanceBuffers* instanceBuffersFromInput(const InputPin* input);

// ---- Instance-modifier chain ----

struct InstanceModifierChain {
    std::vector<GFXAPI::Buffer*> buffers;  // per chained link, null allowed
    std::string paramsBlock;               // declarations
    std::string transformBlock;            // apply code
};

// The payloads of the "im" input's links in link order; links whose source is
// gone or offers no payload are left out.
std::vector<ModifierInjection*> instanceModifierPayloads(const InputPin* input);
// Rebuilds the chain from the payloads: entry i (null entries skipped, i
// still counted) under the prefix "VM{i}".
void instanceModifiersInjectParams(const std::vector<ModifierInjection*>& payloads, InstanceModifierChain& chain);
// The program of the chain's code ("shaders/instance_modifiers/process_modifiers.comp"
// with the two blocks), built once per distinct code; null or flagged when
// the build failed, which is cached too.
ShaderProgram* instanceModifierProgramGet(const InstanceModifierChain& chain);
// Runs the chain's program over the set's `count` instances in groups of 64
// and answers it; nothing when it is missing or failed.
ShaderProgram* instanceModifiersInjectTransform(InstanceBuffers* set, const InstanceModifierChain& chain,
                                                const Timestep& timestep);
// Programs built so far (tests, statistics).
size_t instanceModifierProgramCacheSize();
