#pragma once
// "VertexModifierTextureDisplace": displaces vertices by a texture mapped
// onto a plane (or radially) around the modifier, shaped by a falloff curve.
// The texture reaches the host's shaders as the albedo of a material record
// of its own each frame. Applied in object space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifiertexturedisplacefx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return true; }

private:
    explicit vertexmodifiertexturedisplacefx(const std::string& name);
    void Draw(const Matrix& world);

    Cvar m_position;
    Cvar m_rotation;
    Cvar m_scale;
    Cvar m_radius;
    Cvar m_displacementMode;
    Cvar m_clampMode;  // shown and saved; the block does not carry it
    Cvar m_mappingPlane;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_strength;
    Cvar m_noiseBase;
    Cvar m_absolute;
    Cvar m_radialMapping;
    Cvar m_smooth;
    Cvar m_texture;
    int32_t m_materialIndex = 0;
    uint8_t m_textureFromFile = 0;
};
