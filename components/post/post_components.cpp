/*
 * Fills the component type table with a factory for each post-processing class and for the output
 * buffer, so the graph can create those nodes by type id.
 */
#include "components/post/post_components.h"

#include "components/post/outputbufferfx.h"
#include "components/post/postaberrationfx.h"
#include "components/post/postcustomexternalfx.h"
#include "components/post/postcustomfx.h"
#include "components/post/postdepthoffieldfx.h"
#include "components/post/postdisplacefx.h"
#include "components/post/postglowfx.h"
#include "components/post/postsimpleimage2dfx.h"
#include "components/post/posttonemapfx.h"
#include "graph/component_types.h"

void postComponentsRegister()
{
    // Each call pairs one class's kTypeId with its static create function. The output buffer,
    // registered last, goes through the same table although it is not a post effect itself.
    ComponentTypeSetFactory(posttonemapfx::kTypeId, posttonemapfx::create);
    ComponentTypeSetFactory(postglowfx::kTypeId, postglowfx::create);
    ComponentTypeSetFactory(postaberrationfx::kTypeId, postaberrationfx::create);
    ComponentTypeSetFactory(postdisplacefx::kTypeId, postdisplacefx::create);
    ComponentTypeSetFactory(postdepthoffieldfx::kTypeId, postdepthoffieldfx::create);
    ComponentTypeSetFactory(postsimpleimage2dfx::kTypeId, postsimpleimage2dfx::create);
    ComponentTypeSetFactory(postcustomfx::kTypeId, postcustomfx::create);
    ComponentTypeSetFactory(postcustomexternalfx::kTypeId, postcustomexternalfx::create);
    ComponentTypeSetFactory(outputbufferfx::kTypeId, outputbufferfx::create);
}
