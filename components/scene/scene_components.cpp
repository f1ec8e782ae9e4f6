/*
 * Binds each scene component class's create function to its row of the component type table. A
 * type id read from a project can then be turned into a new component of that class. Registering
 * fills rows only; no component is constructed until a factory is called.
 */
#include "components/scene/scene_components.h"

#include "components/scene/camerafx.h"
#include "components/scene/geometrymirrorfx.h"
#include "components/scene/materialnode.h"
#include "components/scene/meshrendererfx.h"
#include "components/scene/nullcomponent.h"
#include "components/scene/primitivefx.h"
#include "components/scene/scenegroupfx.h"
#include "components/scene/valuelinearfx.h"
#include "components/scene/valuemanualfx.h"
#include "components/scene/valuemultiplyaddfx.h"
#include "components/scene/valuenoisefx.h"
#include "components/scene/valuewavefx.h"
#include "components/scene/vertexmodifiercustomfx.h"
#include "components/scene/vertexmodifierdisplacefx.h"
#include "components/scene/vertexmodifiernoisefx.h"
#include "components/scene/vertexmodifiertexturedisplacefx.h"
#include "components/scene/vertexmodifiertwistfx.h"
#include "components/scene/vertexmodifieruvfx.h"
#include "components/scene/textobjectfx.h"
#include "graph/component_types.h"

void sceneComponentsRegister()
{
    // Each id must equal the kTypeId the class passes to EngineComponent, as 62 does for
    // scenegroupfx and 35 for textobjectfx, or components would be created under a different row
    // than they report.
    ComponentTypeSetFactory(1, meshrendererfx::create);
    ComponentTypeSetFactory(8, camerafx::create);
    ComponentTypeSetFactory(9, nullcomponent::create);
    ComponentTypeSetFactory(25, valuewavefx::create);
    ComponentTypeSetFactory(26, valuelinearfx::create);
    ComponentTypeSetFactory(27, valuemanualfx::create);
    ComponentTypeSetFactory(28, valuenoisefx::create);
    ComponentTypeSetFactory(29, valuemultiplyaddfx::create);
    ComponentTypeSetFactory(35, textobjectfx::create);
    ComponentTypeSetFactory(36, primitivefx::create);
    ComponentTypeSetFactory(37, materialnode::create);
    ComponentTypeSetFactory(48, vertexmodifiernoisefx::create);
    ComponentTypeSetFactory(49, vertexmodifiertwistfx::create);
    ComponentTypeSetFactory(50, vertexmodifiercustomfx::create);
    ComponentTypeSetFactory(51, vertexmodifieruvfx::create);
    ComponentTypeSetFactory(52, vertexmodifierdisplacefx::create);
    ComponentTypeSetFactory(53, vertexmodifiertexturedisplacefx::create);
    ComponentTypeSetFactory(62, scenegroupfx::create);
    ComponentTypeSetFactory(66, geometrymirrorfx::create);
}
