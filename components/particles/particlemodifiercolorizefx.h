#pragma once
// "ParticleModifierColorize": colours the particles from a gradient resource,
// by particle, by noise, or by noise once at their birth.

#include "components/particles/particle_node.h"

class particlemodifiercolorizefx : public ParticleModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particlemodifiercolorizefx(const std::string& name);

    Cvar m_operationMode;
    Cvar m_randomness;
    Cvar m_blendFromPrevious;
    Cvar m_gradient;
};
