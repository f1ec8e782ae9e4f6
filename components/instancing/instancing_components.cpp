#include "components/instancing/instancing_components.h"

#include "components/instancing/instancemodifierrandomizerfx.h"
#include "components/instancing/instancinggeometryfx.h"
#include "components/instancing/instancingimagefx.h"
#include "components/instancing/instancinglightfx.h"
#include "components/instancing/replicatorfx.h"
#include "graph/component_types.h"

void instancingComponentsRegister()
{
    ComponentTypeSetFactory(30, replicatorfx::create);
    ComponentTypeSetFactory(31, instancinggeometryfx::create);
    ComponentTypeSetFactory(32, instancinglightfx::create);
    ComponentTypeSetFactory(33, instancingimagefx::create);
    ComponentTypeSetFactory(63, instancemodifierrandomizerfx::create);
}
