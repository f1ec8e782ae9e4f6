#pragma once
// "ParticleRendererBlended": every living particle of the linked containers
// as a camera-facing quad added into the blended-particles target.

#include "components/particles/particle_instancing.h"

class particlerendererblendedfx : public ParticleInstancingRenderer {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit particlerendererblendedfx(const std::string& name);
};
