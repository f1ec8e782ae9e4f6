#include "components/particles/particle_components.h"

#include "components/particles/particlecontainerfx.h"
#include "graph/component_types.h"

void particleComponentsRegister()
{
    ComponentTypeSetFactory(11, particlecontainerfx::create);
}
