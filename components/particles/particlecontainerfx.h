#pragma once
// "ParticleContainer": one pool of GPU particles in three buffers and the
// lifecycle compute program that ages, emits, moves and kills them once per
// frame. Linked emitters and modifiers splice their code into that program;
// renderers call UpdateForRendering from their draws, so the pool runs only
// in frames in which something draws it, and at most once a frame.

#include "engine/api/binding.h"
#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ShaderProgram;
class particlecontainerfx;
class particleemittergeometryfx;

namespace GFXAPI {
struct Buffer;
}

struct ParticleBufferSet {
    int32_t capacity = 0;                   // slots the programs and draws work on
    GFXAPI::Buffer* positions = nullptr;    // "ParticlePositions", 16 bytes a slot
    GFXAPI::Buffer* states = nullptr;       // "ParticleStates", 16 bytes a slot
    GFXAPI::Buffer* prefixSum = nullptr;    // "ParticlePrefixSum", 4 bytes a slot
};

// Payload of the "particles" output.
struct ParticleContainerOutput {
    int32_t pinType = PinType::Particles;
    std::string name;  // "{0}/internal/output"
    particlecontainerfx* container = nullptr;
};

// "ParticlePositionsData", "ParticleStatesData", "ParticlePrefixSumData".
BufferBindings& bufferBindingsAddParticles(BufferBindings& bindings, const ParticleBufferSet& buffers);

// ---- Sizes ----

// Projects may hold any number: more slots than this are not made. One
// dispatch covers at most 65535 work groups of 64 (the least GL promises).
constexpr int32_t kParticleCapacityMax = 65535 * 64;
// "max particles" truncated toward zero into 0..kParticleCapacityMax (NaN: 0).
int32_t particleCapacityFrom(double value);
// The slots each buffer holds: the capacity, or 64 for an empty pool.
uint64_t particleBufferSlots(int32_t capacity);
// Whole work groups of 64 only: the last capacity mod 64 slots are never
// processed, and the programs need no slot count to stay inside the buffers.
uint32_t particleWorkGroups(int32_t capacity);

// "ParticleLifecycleParamsBuffer".
struct ParticleLifecycleParams {
    float timeStep = 0.0f;
    float maxLifetime = 0.0f;
    uint8_t padding[8] = {};  // not written
};
static_assert(sizeof(ParticleLifecycleParams) == 16);

// The container behind a "particles" link; null without one.
particlecontainerfx* particleContainerOfLink(int32_t outputPinId);
ParticleContainerOutput* particleContainerOutputOfLink(int32_t outputPinId);

class particlecontainerfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~particlecontainerfx() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    void OnInputChanged(int32_t pinId) override;

    // Replaces the three buffers with `count` (clamped) dead slots; the old
    // particles are lost. A size the driver refuses leaves an empty pool.
    void AllocateBuffers(int32_t count);
    // The frame's lifecycle step, once per frame however often it is called.
    void UpdateForRendering();

    const ParticleBufferSet& Buffers() const { return m_buffers; }
    int32_t RebuildCountdown() const { return m_rebuildCountdown; }
    ShaderProgram* LifecycleProgram() const { return m_program; }
    const Timestep& FrameTime() const { return m_timestep; }
    // Lifecycle dispatches made so far, and work groups of the last one.
    uint32_t DispatchCount() const { return m_dispatchCount; }
    uint32_t LastGroupCount() const { return m_lastGroups; }
    // The geometry emitters among its "modifier" links.
    std::vector<particleemittergeometryfx*> GeometryEmitters() const;

private:
    explicit particlecontainerfx(const std::string& name);
    void RebuildInjection();
    void Dispatch();

    int32_t m_rebuildCountdown = 0;
    bool m_ranThisFrame = false;
    Timestep m_timestep{};
    ShaderProgram* m_program = nullptr;
    ParticleBufferSet m_buffers;
    Cvar m_maxParticles;
    Cvar m_maxLifetime;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    InputPin* m_modifierInput = nullptr;
    OutputPin* m_particlesOutput = nullptr;
    std::vector<GFXAPI::Buffer*> m_modifierBuffers;
    ParticleContainerOutput m_output;
    uint32_t m_dispatchCount = 0;
    uint32_t m_lastGroups = 0;
};
