/*
 * Registers the create function of each listed particle component class against its numeric row of
 * the component type table, so that a component can be built from its stored type. The numbering
 * is shared elsewhere: particle_injection.cpp tells the primitive constraint apart by type 23, the
 * row given to it here. Each row is set by a single call, and the order of the calls does not
 * matter.
 */
#include "components/particles/particle_components.h"

#include "components/particles/particlecontainerfx.h"
#include "components/particles/particleemittergeometryfx.h"
#include "components/particles/particleemitterinstancesfx.h"
#include "components/particles/particleemitterprimitivefx.h"
#include "components/particles/particlemodifiercolorizefx.h"
#include "components/particles/particlemodifiercurlfx.h"
#include "components/particles/particlemodifiernoisekillfx.h"
#include "components/particles/particlemodifierprimitiveconstraintfx.h"
#include "components/particles/particlemodifierswirlfx.h"
#include "components/particles/particlemodifiervelocityfx.h"
#include "components/particles/particlerendererblendedfx.h"
#include "components/particles/particlerendererinstancedfx.h"
#include "components/particles/particlerendererribbonfx.h"
#include "graph/component_types.h"

void particleComponentsRegister()
{
    ComponentTypeSetFactory(11, particlecontainerfx::create);
    ComponentTypeSetFactory(12, particleemitterprimitivefx::create);
    ComponentTypeSetFactory(13, particleemittergeometryfx::create);
    ComponentTypeSetFactory(14, particleemitterinstancesfx::create);
    ComponentTypeSetFactory(15, particlerendererinstancedfx::create);
    ComponentTypeSetFactory(16, particlerendererblendedfx::create);
    ComponentTypeSetFactory(17, particlerendererribbonfx::create);
    ComponentTypeSetFactory(19, particlemodifiervelocityfx::create);
    ComponentTypeSetFactory(20, particlemodifiercolorizefx::create);
    ComponentTypeSetFactory(21, particlemodifiercurlfx::create);
    ComponentTypeSetFactory(22, particlemodifiernoisekillfx::create);
    ComponentTypeSetFactory(23, particlemodifierprimitiveconstraintfx::create);
    ComponentTypeSetFactory(24, particlemodifierswirlfx::create);
}
