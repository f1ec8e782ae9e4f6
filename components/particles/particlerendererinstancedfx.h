#pragma once
// "ParticleRendererInstanced": every living particle of the linked containers
// as a small opaque tetrahedron in the G-buffer and the shadow maps.

#include "components/particles/particle_instancing.h"

class particlerendererinstancedfx : public ParticleInstancingRenderer {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit particlerendererinstancedfx(const std::string& name);
};
