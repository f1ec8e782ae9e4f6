/*
 * Stores the two reader callbacks. Each query returns false while its reader is unset, and the
 * capture query also returns false for a null component.
 */
#include "components/instancing/instancing_sources.h"

namespace {

TransformedBindingsReader g_transformedReader = nullptr;
ShadowCaptureReader g_captureReader = nullptr;

}  // namespace

void instancingSetTransformedBindingsReader(TransformedBindingsReader reader)
{
    g_transformedReader = reader;
}

bool instancingAddTransformedBindings(BufferBindings& bindings)
{
    return g_transformedReader && g_transformedReader(bindings);
}

void instancingSetShadowCaptureReader(ShadowCaptureReader reader)
{
    g_captureReader = reader;
}

bool instancingReadShadowCapture(EngineComponent* component, ShadowCaptureView& view)
{
    return component && g_captureReader && g_captureReader(component, view);
}
