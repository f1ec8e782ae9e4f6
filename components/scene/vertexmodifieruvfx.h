#pragma once
// "VertexModifierUV": transforms the first UV set by shift, rotation and
// scale, or replaces it by a planar or radial projection of the position.
// "Stage" chooses object or world space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifieruvfx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return true; }

private:
    explicit vertexmodifieruvfx(const std::string& name);
    void Draw(const Matrix& world);
    int32_t Stage() const;
    // T(Position) R diag(Scale, 0): the flat gizmo.
    Matrix GizmoMatrix() const;

    Cvar m_position;  // places the gizmo only
    Cvar m_stage;
    Cvar m_shift;
    Cvar m_scale;
    Cvar m_rotation;
    Cvar m_overrideOriginal;
    Cvar m_overrideMode;
};
