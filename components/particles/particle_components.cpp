#include "components/particles/particle_components.h"

#include "components/particles/particlecontainerfx.h"
#include "components/particles/particleemitterprimitivefx.h"
#include "components/particles/particlerendererblendedfx.h"
#include "components/particles/particlerendererinstancedfx.h"
#include "graph/component_types.h"

void particleComponentsRegister()
{
    ComponentTypeSetFactory(11, particlecontainerfx::create);
    ComponentTypeSetFactory(12, particleemitterprimitivefx::create);
    ComponentTypeSetFactory(15, particlerendererinstancedfx::create);
    ComponentTypeSetFactory(16, particlerendererblendedfx::create);
}
