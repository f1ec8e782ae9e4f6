#pragma once
// "ParticleModifierCurl": stirs the particles in its region along a
// divergence-free (curl) noise field that drifts with time.

#include "components/particles/particle_node.h"

class particlemodifiercurlfx : public ParticleModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particlemodifiercurlfx(const std::string& name);

    Cvar m_position;
    Cvar m_radius;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_noiseScale;
    Cvar m_noiseSpeed;
    Cvar m_strength;
};
