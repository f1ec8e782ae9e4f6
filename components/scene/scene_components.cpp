#include "components/scene/scene_components.h"

#include "components/scene/camerafx.h"
#include "components/scene/meshrendererfx.h"
#include "components/scene/nullcomponent.h"
#include "components/scene/primitivefx.h"
#include "components/scene/scenegroupfx.h"
#include "components/scene/textobjectfx.h"
#include "graph/component_types.h"

void sceneComponentsRegister()
{
    ComponentTypeSetFactory(1, meshrendererfx::create);
    ComponentTypeSetFactory(8, camerafx::create);
    ComponentTypeSetFactory(9, nullcomponent::create);
    ComponentTypeSetFactory(35, textobjectfx::create);
    ComponentTypeSetFactory(36, primitivefx::create);
    ComponentTypeSetFactory(62, scenegroupfx::create);
}
