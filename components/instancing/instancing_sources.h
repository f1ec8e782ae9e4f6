#pragma once
// What the geometry and light generators read from components of other
// families: the shared transformed-geometry buffers of the current scene
// player's ray tracer, and the light, mask and placement of a shadow-map
// capture. Registering the instancing components installs both readers;
// until then, and while a reader finds nothing, the generators find no
// source and dispatch nothing.

#include "engine/api/binding.h"
#include "engine/matrix.h"

class EngineComponent;
struct Light;

namespace GFXAPI {
struct Texture;
}

// Adds the transformed-geometry buffers to the bindings; false (nothing
// added) while the frame has none (no ray tracer or voxelizer).
using TransformedBindingsReader = bool (*)(BufferBindings& bindings);
void instancingSetTransformedBindingsReader(TransformedBindingsReader reader);
bool instancingAddTransformedBindings(BufferBindings& bindings);

struct ShadowCaptureView {
    Light* light = nullptr;
    GFXAPI::Texture* mask = nullptr;  // the capture's own mask texture
    Matrix world;                     // the matrix its draw callback was last handed
};
// Fills the view of a shadow-map capture component; false for any other.
using ShadowCaptureReader = bool (*)(EngineComponent* component, ShadowCaptureView& view);
void instancingSetShadowCaptureReader(ShadowCaptureReader reader);
bool instancingReadShadowCapture(EngineComponent* component, ShadowCaptureView& view);
