#pragma once
// "ParticleEmitterInstances": brings particles to life at the places of the
// instances its "inst" source generates, coloured and sized by the emitter.

#include "components/particles/particle_node.h"

class particleemitterinstancesfx : public ParticleNodeComponent {
public:
    static EngineComponent* create(const std::string& name);

    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particleemitterinstancesfx(const std::string& name);

    Cvar m_emissionRate;
    Cvar m_size;
    Cvar m_lifetime;
    Cvar m_lifetimeRandomness;
    Cvar m_positionRandomness;
    Cvar m_color;
    Cvar m_seed;
    InputPin* m_instInput = nullptr;
    double m_carry = 0.0;
};

// Read and raised by every instances emitter's Update: seeds differ by frame
// and by emitter.
extern uint32_t particleEmitterFrameCounter;
