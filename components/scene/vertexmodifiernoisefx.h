#pragma once
// "VertexModifierNoise": displaces vertices by 3D noise inside a box around
// the modifier, along the normal or away from the modifier, shaped by a
// falloff curve. Applied in object space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifiernoisefx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return false; }

private:
    explicit vertexmodifiernoisefx(const std::string& name);
    void Draw(const Matrix& world);

    Cvar m_position;
    Cvar m_rotation;
    Cvar m_radius;
    Cvar m_displacementMode;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_relative;
    Cvar m_strength;
    Cvar m_noiseScale;
    Cvar m_noiseBase;
    Cvar m_noisePhase;
    Cvar m_noisePhaseTime;
    Cvar m_absolute;
};
