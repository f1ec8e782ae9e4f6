/*
 * Puts the create functions of posttonemapfx, postglowfx and outputbufferfx into the component
 * type table, each under its class's kTypeId.
 */
#include "components/component_factories.h"

#include "components/post/outputbufferfx.h"
#include "components/post/postglowfx.h"
#include "components/post/posttonemapfx.h"
#include "graph/component_types.h"

void RegisterComponentFactories()
{
    ComponentTypeSetFactory(posttonemapfx::kTypeId, posttonemapfx::create);
    ComponentTypeSetFactory(postglowfx::kTypeId, postglowfx::create);
    ComponentTypeSetFactory(outputbufferfx::kTypeId, outputbufferfx::create);
}
