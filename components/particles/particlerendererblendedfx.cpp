/*
 * Factory for the blended renderer: the shared instancing renderer with type id 16 and its flag
 * set to true.
 */
#include "components/particles/particlerendererblendedfx.h"

EngineComponent* particlerendererblendedfx::create(const std::string& name)
{
    return new particlerendererblendedfx(name);
}

particlerendererblendedfx::particlerendererblendedfx(const std::string& name)
    : ParticleInstancingRenderer(16, name, "particlerendererblendedfx", true)
{
}
