#pragma once
// "ParticleModifierNoiseKill": kills the particles of its region where a
// noise field falls below the kill range.

#include "components/particles/particle_node.h"

class particlemodifiernoisekillfx : public ParticleModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particlemodifiernoisekillfx(const std::string& name);

    Cvar m_position;
    Cvar m_radius;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_noiseScale;
    Cvar m_noiseKillRange;
};
