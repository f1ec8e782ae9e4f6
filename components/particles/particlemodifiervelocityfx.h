/*
 * Declares the velocity modifier, which only its static factory can build. WriteBlock copies its
 * five Cvars into the block, and Update refreshes that block and draws the region gizmo.
 */
#pragma once
// "ParticleModifierVelocity": moves every slot, living or not, by a constant
// velocity.

#include "components/particles/particle_node.h"

class particlemodifiervelocityfx : public ParticleModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

private:
    explicit particlemodifiervelocityfx(const std::string& name);

    Cvar m_position;
    Cvar m_radius;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_velocity;
};
