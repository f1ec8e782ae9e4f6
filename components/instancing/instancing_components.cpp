/*
 * Fills the component type table rows for the replicator, the three instancing generators (ids 31
 * to 33) and the instance randomizer (id 63). Installs the two reader callbacks that let the
 * instancing code reach shadow-map captures and the ray tracer's shared buffers.
 */
#include "components/instancing/instancing_components.h"

#include "components/instancing/instancemodifierrandomizerfx.h"
#include "components/instancing/instancing_sources.h"
#include "components/instancing/instancinggeometryfx.h"
#include "components/instancing/instancingimagefx.h"
#include "components/instancing/instancinglightfx.h"
#include "components/instancing/replicatorfx.h"
#include "components/scene/shadowmapcapturefx.h"
#include "graph/component_types.h"
#include "renderer/raytrace_shared.h"

namespace {

bool readShadowCapture(EngineComponent* component, ShadowCaptureView& view)
{
    // For any component that is not a shadow-map capture, the cast gives null and the view is left
    // untouched.
    auto* capture = dynamic_cast<shadowmapcapturefx*>(component);
    if (!capture)
        return false;
    view.light = capture->light();
    view.mask = capture->mask();
    view.world = capture->world();
    return true;
}

// The frame's shared transformed geometry, while a ray tracer or a voxelizer
// makes renderers transform into it.
bool readTransformedBindings(BufferBindings& bindings)
{
    // Null while no ray tracer or voxelizer shares transformed geometry this frame.
    RaytraceSharedState* shared = raytraceCurrentShared;
    if (!shared)
        return false;
    bufferBindingsAddTransformed(bindings, *shared);
    return true;
}

}  // namespace

void instancingComponentsRegister()
{
    ComponentTypeSetFactory(30, replicatorfx::create);
    ComponentTypeSetFactory(31, instancinggeometryfx::create);
    ComponentTypeSetFactory(32, instancinglightfx::create);
    ComponentTypeSetFactory(33, instancingimagefx::create);
    ComponentTypeSetFactory(63, instancemodifierrandomizerfx::create);
    instancingSetShadowCaptureReader(readShadowCapture);
    instancingSetTransformedBindingsReader(readTransformedBindings);
}
