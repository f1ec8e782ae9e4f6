#pragma once
// "VertexModifierTwist": turns vertices about an axis through the modifier by
// an angle that grows along the axis, shaped by a falloff curve. Applied in
// object space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifiertwistfx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return true; }

private:
    explicit vertexmodifiertwistfx(const std::string& name);
    void Draw(const Matrix& world);

    Cvar m_position;
    Cvar m_rotation;
    Cvar m_radius;
    Cvar m_blendMode;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_axis;
    Cvar m_angle;
};
