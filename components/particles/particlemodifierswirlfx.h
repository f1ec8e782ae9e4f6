#pragma once
// "ParticleModifierSwirl": turns the particles in its region about an axis
// through its position, at "Velocity" degrees a second.

#include "components/particles/particle_node.h"

class particlemodifierswirlfx : public ParticleModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particlemodifierswirlfx(const std::string& name);

    Cvar m_position;
    Cvar m_radius;
    Cvar m_falloffCurve;
    Cvar m_inverseFalloff;
    Cvar m_scale;
    Cvar m_angle;
    Cvar m_angleRandomness;
    Cvar m_velocity;
    Cvar m_velocityRandomness;
};
