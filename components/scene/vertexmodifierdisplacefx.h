#pragma once
// "VertexModifierDisplace": moves vertices along their normals by a texture's
// red channel at the first UV set and tilts the normals by its slope. Fills
// its block in Update; applied in world space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifierdisplacefx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return true; }

private:
    explicit vertexmodifierdisplacefx(const std::string& name);

    Cvar m_strength;
    Cvar m_normalScale;
    Cvar m_texture;
};
