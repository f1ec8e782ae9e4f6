#pragma once
// "Replicator": copies of one object placed on the processor in a grid, a
// radial fan or a circle, written into its instance set at every Update and
// then run through the linked instance modifiers.

#include "components/instancing/instance_generator.h"

#include <string>

class replicatorfx : public InstanceGeneratorComponent {
public:
    static EngineComponent* create(const std::string& name);

    void Update(RenderList& renderList, const Timestep& timestep) override;

private:
    explicit replicatorfx(const std::string& name);

    Cvar m_type;
    Cvar m_position;
    Cvar m_scale;
    Cvar m_rotation;
    Cvar m_replicas;
    Cvar m_exteriorOnly;
    Cvar m_radius;
};
