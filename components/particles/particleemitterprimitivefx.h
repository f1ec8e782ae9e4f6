#pragma once
// "ParticleEmitterPrimitive": brings particles to life inside (or on the
// surface of) a sphere or cube placed by position, rotation and radius, at
// "emission rate" particles a second.

#include "components/particles/particle_node.h"

class particleemitterprimitivefx : public ParticleNodeComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

    Matrix EmitterTransform() const;

private:
    explicit particleemitterprimitivefx(const std::string& name);

    Cvar m_radius;
    Cvar m_rotation;
    Cvar m_position;
    Cvar m_emissionRate;
    Cvar m_size;
    Cvar m_primitive;
    Cvar m_lifetime;
    Cvar m_lifetimeRandomness;
    Cvar m_color;
    Cvar m_seed;
    Cvar m_perimeterOnly;
    double m_carry = 0.0;
};
