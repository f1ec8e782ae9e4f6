/*
 * Manages sets of per-instance GPU buffers and the compute pass that modifies them. A set's three
 * per-instance buffers are sized from its capacity, which grows with 10% headroom only when the
 * count outgrows it, and its parameter block is re-uploaded after creation and after growth. A
 * lazily made default set stands in wherever no set is linked. For modifiers,
 * instanceModifierPayloads gathers the linked payloads and instanceModifiersInjectParams splices
 * their templates into a chain. instanceModifiersInjectTransform then fetches the chain's program
 * from a process-wide cache keyed by the code and dispatches it over the set.
 */
#include "renderer/instance_buffers.h"

#include "engine/api/buffer.h"
#include "engine/api/half_float.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/component.h"
#include "graph/output_payload.h"
#include "renderer/buffer_bindings.h"
#include "renderer/modifier_injection.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl;

namespace {

constexpr const char* kProcessModifiersSource = "shaders/instance_modifiers/process_modifiers.comp";

// The default set's parameter block: one instance, bound as inline data.
const InstanceParams kDefaultParams{1, 0, 0, 1};

// A set of no instances still gets room for one, so its blocks can be bound
// (GL refuses empty ranges).
uint64_t storageFor(uint32_t capacity, uint32_t bytesPerInstance)
{
    // For capacity 0 the transform buffer gets 48 bytes, one instance's worth.
    return uint64_t(capacity > 0 ? capacity : 1) * bytesPerInstance;
}

void createInstanceStorage(InstanceBuffers& set)
{
    // All three are sized from capacity, not count, so lowering the count needs no new storage.
    set.transforms = GFXAPI::bufCreate("InstancingTransforms", storageFor(set.capacity, kInstanceTransformBytes));
    set.colors = GFXAPI::bufCreate("InstancingColors", storageFor(set.capacity, kInstanceColorBytes));
    set.hashes = GFXAPI::bufCreate("InstancingHash", storageFor(set.capacity, kInstanceHashBytes));
}

void destroyInstanceStorage(InstanceBuffers& set)
{
    GFXAPI::bufDestroy(set.transforms);
    GFXAPI::bufDestroy(set.colors);
    GFXAPI::bufDestroy(set.hashes);
    set.transforms = set.colors = set.hashes = nullptr;
}

uint32_t clampCount(uint32_t count)
{
    return std::min(count, kInstanceCountLimit);
}

// Never destroyed: the programs live until the process ends.
tsl::robin_map<std::string, ShaderProgram*>& programCache()
{
    // Keyed by the full spliced code; failed builds are stored too, so they are not rebuilt on
    // every call.
    static auto* cache = new tsl::robin_map<std::string, ShaderProgram*>;
    return *cache;
}

}  // namespace

uint32_t instanceCountClamp(double requested)
{
    // The negated test also catches NaN: 0.5, -3 and NaN all give 0, while 2.7 truncates to 2
    // below.
    if (!(requested >= 1.0))
        return 0;
    // For example 1,048,581 becomes 1,048,576 with a warning.
    if (requested > double(kInstanceMaxCount)) {
        LOG_WARNING("Instance count %.0f lowered to %u", requested, kInstanceMaxCount);
        return kInstanceMaxCount;
    }
    return uint32_t(requested);
}

uint32_t instanceBuffersDriverMaxCount()
{
    // Queried once on the first call, which needs a current GL context; later calls return the
    // cached value.
    static const uint32_t most = [] {
        GLint groups = 0;
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &groups);
        GLint64 block = 0;
        glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
        // Limited by the groups of one dispatch at 64 instances each.
        const uint64_t byDispatch = uint64_t(std::max(groups, 0)) * 64;
        // A set grows to count * 110 / 100 instances, all bound at once: the
        // largest count whose grown capacity fits one block.
        const uint64_t fitting = uint64_t(std::max<GLint64>(block, 0)) / kInstanceTransformBytes;
        // Example: a block of 48 * 1100 bytes gives fitting 1100 and byBlock (110100 - 1) / 110 =
        // 1000; a count of 1000 grows to 1100 and fits, 1001 would grow to 1101 and not.
        const uint64_t byBlock = ((fitting + 1) * 100 - 1) / 110;
        return uint32_t(std::min<uint64_t>({byDispatch, byBlock, kInstanceCountLimit}));
    }();
    return most;
}

uint32_t instanceBuffersGrownCapacity(uint32_t capacity, uint32_t count)
{
    if (capacity >= count)
        return capacity;
    // Capacity 100 with count 150 grows to 165; count 9 gives 9, so small counts get no headroom.
    return uint32_t(uint64_t(count) * 110 / 100);
}

InstanceBuffers* instanceBuffersCreate(uint32_t count)
{
    auto* set = new InstanceBuffers;
    // A new set has no headroom: count and capacity start equal.
    set->count = set->capacity = clampCount(count);
    createInstanceStorage(*set);
    set->paramsBuffer = GFXAPI::bufCreate("InstanceParams", sizeof(InstanceParams));
    set->paramsBinding = GFXAPI::bindingFromBuffer(set->paramsBuffer);
    // Uploaded with 0 instances; the instance count is supplied later through
    // instanceBuffersUploadParams.
    instanceBuffersUploadParams(set, 0);
    return set;
}

void instanceBuffersDestroy(InstanceBuffers* set)
{
    if (!set)
        return;
    destroyInstanceStorage(*set);
    GFXAPI::bufDestroy(set->paramsBuffer);
    delete set;
}

void instanceBuffersResize(InstanceBuffers* set, uint32_t count)
{
    if (!set)
        return;
    set->count = clampCount(count);
    // Within capacity neither the buffers nor the parameter block change; a set of capacity 165
    // takes any count up to 165 this way.
    if (set->capacity >= set->count)
        return;
    set->capacity = instanceBuffersGrownCapacity(set->capacity, set->count);
    // The new buffers do not carry over the old contents.
    destroyInstanceStorage(*set);
    createInstanceStorage(*set);
    instanceBuffersUploadParams(set, 0);
}

void instanceBuffersUploadParams(InstanceBuffers* set, int32_t instanceCount)
{
    if (!set)
        return;
    // The first field takes count, not capacity; the stride 3 matches the three vec4 rows of a
    // transform.
    set->params = InstanceParams{int32_t(set->count), 3, 0, instanceCount};
    // Without a GL object only set->params is updated.
    if (set->paramsBuffer && set->paramsBuffer->glName)
        glNamedBufferSubData(set->paramsBuffer->glName, GLintptr(set->paramsBinding.offset),
                             GLsizeiptr(set->paramsBinding.size), &set->params);
}

InstanceBuffers* instanceBuffersDefault()
{
    static InstanceBuffers* set = [] {
        InstanceBuffers* made = instanceBuffersCreate(1);
        // Three rows of four floats: identity rotation with zero translation in the last column.
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(made->transforms->cpu, identity, sizeof identity);
        const uint16_t one = floatToHalf(1.0f);
        const uint16_t white[4] = {one, one, one, one};
        std::memcpy(made->colors->cpu, white, sizeof white);
        std::memset(made->hashes->cpu, 0, made->hashes->size);
        for (GFXAPI::Buffer* buffer : {made->transforms, made->colors, made->hashes})
            GFXAPI::bufUpload(buffer);
        made->params = kDefaultParams;
        // Points at the static constant, so the pointer stays valid for the process. The set's own
        // parameter buffer keeps its {1, 3, 0, 0} upload but is no longer what gets bound.
        made->paramsBinding = {GFXAPI::BUFFER_BINDING_CPU_DATA, &kDefaultParams, sizeof kDefaultParams, 0};
        return made;
    }();
    return set;
}

BufferBindings& bufferBindingsAddInstances(BufferBindings& bindings, InstanceBuffers* instances)
{
    InstanceBuffers* set = instances ? instances : instanceBuffersDefault();
    bindings["InstanceParamsBuffer"] = set->paramsBinding;
    bindings["InstanceTransformBuffer"] = GFXAPI::bindingFromBuffer(set->transforms);
    bindings["InstanceColorBuffer"] = GFXAPI::bindingFromBuffer(set->colors);
    bindings["InstanceHashBuffer"] = GFXAPI::bindingFromBuffer(set->hashes);
    return bindings;
}

InstanceBuffers* instanceBuffersFromInput(const InputPin* input)
{
    const void* payload = FirstLinkPayload(input);
    if (!payload || PayloadPinType(payload) != PinType::Instances)
        return nullptr;
    // The cast is only reached after the pin-type check.
    return static_cast<const InstanceOutput*>(payload)->instances;
}

// ---- Instance-modifier chain ----

std::vector<ModifierInjection*> instanceModifierPayloads(const InputPin* input)
{
    std::vector<ModifierInjection*> payloads;
    if (!input)
        return payloads;
    // Connections are visited in order, so the payload order follows the link order.
    for (int32_t link : input->connections) {
        void* payload = FindOutputPayload(link);
        if (payload && PayloadPinType(payload) == PinType::InstanceModifier)
            payloads.push_back(static_cast<ModifierInjection*>(payload));
    }
    return payloads;
}

void instanceModifiersInjectParams(const std::vector<ModifierInjection*>& payloads, InstanceModifierChain& chain)
{
    // Everything is cleared first, so the chain reflects only these payloads.
    chain.buffers.clear();
    chain.buffers.reserve(payloads.size());
    chain.paramsBlock.clear();
    chain.transformBlock.clear();
    // Example: payloads {A, null, B} splice A under prefix 0 and B under prefix 2, and give
    // buffers {A's block, null, B's block}.
    for (size_t i = 0; i < payloads.size(); ++i) {
        const ModifierInjection* payload = payloads[i];
        // A null entry keeps its position, so block i is bound under VM{i}.
        if (!payload) {
            chain.buffers.push_back(nullptr);
            continue;
        }
        const std::string prefix = modifierLinkPrefix(i);
        chain.paramsBlock += replaceNamePlaceholders(payload->declarationTemplate, prefix);
        chain.transformBlock += replaceNamePlaceholders(payload->applyTemplate, prefix);
        chain.buffers.push_back(payload->parameterBlock);
    }
}

ShaderProgram* instanceModifierProgramGet(const InstanceModifierChain& chain)
{
    // Equal code reuses one program regardless of which chain produced it.
    const std::string key = chain.paramsBlock + chain.transformBlock;
    auto& cache = programCache();
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    // The program watches its files and keeps the blocks for its rebuilds.
    ShaderProgram* program = shaderBuildProgramComputeFromFile(
        kProcessModifiersSource, ShaderDefines{{"INLINE_MODIFIERS_PARAMS_BLOCK", chain.paramsBlock},
                                              {"INLINE_MODIFIERS_TRANSFORM_BLOCK", chain.transformBlock}});
    // Stored even when null or flagged, so a failing chain is built only once.
    cache.emplace(key, program);
    return program;
}

ShaderProgram* instanceModifiersInjectTransform(InstanceBuffers* set, const InstanceModifierChain& chain,
                                                const Timestep& timestep)
{
    ShaderProgram* program = instanceModifierProgramGet(chain);
    // A failed program is still returned, and so is the program for a null set, so callers can
    // read its state.
    if (!program || program->error != 0 || !set)
        return program;
    glUseProgram(GLuint(program->glProgram));
    currentShaderProgram = program;
    shaderBindGlobalResources(program, timestep);

    // Copied to a local because the inline binding below points at it until bindUniformBlocks has
    // run.
    const uint32_t count = set->count;
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddInstances(bindings, set);
    bindings["ProcessInstanceModifiersParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &count, sizeof count, 0};
    // Null entries stay unbound, matching the prefixes skipped when the code was spliced.
    for (size_t i = 0; i < chain.buffers.size(); ++i) {
        if (chain.buffers[i])
            bindings[modifierLinkPrefix(i)] = GFXAPI::bindingFromBuffer(chain.buffers[i]);
    }
    GFXAPI::bindUniformBlocks(program, bindings);
    // Rounds up to whole groups of 64: 130 instances give 3 groups, 0 give none.
    glDispatchCompute(GLuint((int32_t(count) + 63) / 64), 1, 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    return program;
}

size_t instanceModifierProgramCacheSize()
{
    return programCache().size();
}
