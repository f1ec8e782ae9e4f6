#include "components/texture/texture_components.h"

#include "components/texture/texgen4pointrampfx.h"
#include "graph/component_types.h"

void textureComponentsRegister()
{
    ComponentTypeSetFactory(texgen4pointrampfx::kTypeId, texgen4pointrampfx::create);
}
