#pragma once
// "VertexModifierCustom": splices the vertex-stage GLSL typed into "program"
// into its hosts, with a small block of noise parameters. An edit reaches
// the hosts 50 evaluated frames after the last keystroke. Applied in world
// space.

#include "components/scene/vertex_modifier.h"

#include <string>

class vertexmodifiercustomfx : public VertexModifierComponent {
public:
    static EngineComponent* create(const std::string& name);

    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool IsDependencyOnly() override { return true; }

private:
    explicit vertexmodifiercustomfx(const std::string& name);
    void RefreshRecord();

    Cvar m_strength;
    Cvar m_noiseScale;
    // The float of the same name replaces this declaration in the tree, so
    // it keeps its default.
    Cvar m_noisePhase3D;
    Cvar m_noisePhase;
    Cvar m_program;
    int32_t m_rebuildCountdown = 0;
};
