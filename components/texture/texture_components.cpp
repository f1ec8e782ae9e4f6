/*
 * Fills the component type table: each texture generator, modifier and resource node class hands
 * over its static create function under its own kTypeId, so that the graph can later build a node
 * of that kind from the id alone.
 */
#include "components/texture/texture_components.h"

#include "components/texture/resourcetexturefx.h"
#include "components/texture/texgen4pointrampfx.h"
#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenloopbackfx.h"
#include "components/texture/texgenfromdepthfx.h"
#include "components/texture/texgenfromnormalfx.h"
#include "components/texture/texgenmaskfromdepthfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "components/texture/texprocesscustomfx.h"
#include "components/texture/texprocessmergefx.h"
#include "graph/component_types.h"

// Eleven rows are set, one call per class. For the merge modifier, for example, the row for type
// id 65 receives texprocessmergefx::create, which takes the new component's name and returns it as
// an EngineComponent pointer.
void textureComponentsRegister()
{
    ComponentTypeSetFactory(texgen4pointrampfx::kTypeId, texgen4pointrampfx::create);
    ComponentTypeSetFactory(texgencustomfx::kTypeId, texgencustomfx::create);
    ComponentTypeSetFactory(texgenloopbackfx::kTypeId, texgenloopbackfx::create);
    ComponentTypeSetFactory(texgenfromdepthfx::kTypeId, texgenfromdepthfx::create);
    ComponentTypeSetFactory(texgenmaskfromdepthfx::kTypeId, texgenmaskfromdepthfx::create);
    ComponentTypeSetFactory(texgenfromnormalfx::kTypeId, texgenfromnormalfx::create);
    ComponentTypeSetFactory(texgenmaskfromtagsfx::kTypeId, texgenmaskfromtagsfx::create);
    ComponentTypeSetFactory(texprocesscustomfx::kTypeId, texprocesscustomfx::create);
    ComponentTypeSetFactory(texprocessmergefx::kTypeId, texprocessmergefx::create);
    ComponentTypeSetFactory(resourcetexturefx::kTypeId, resourcetexturefx::create);
    ComponentTypeSetFactory(resourceimagebufferfx::kTypeId, resourceimagebufferfx::create);
}
