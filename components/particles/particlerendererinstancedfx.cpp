/*
 * Factory for the instanced renderer: the shared instancing renderer with type id 15 and its flag
 * set to false.
 */
#include "components/particles/particlerendererinstancedfx.h"

EngineComponent* particlerendererinstancedfx::create(const std::string& name)
{
    return new particlerendererinstancedfx(name);
}

particlerendererinstancedfx::particlerendererinstancedfx(const std::string& name)
    : ParticleInstancingRenderer(15, name, "particlerendererinstancedfx", false)
{
}
