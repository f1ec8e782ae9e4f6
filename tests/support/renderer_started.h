#pragma once

#include "engine/api/buffer.h"
#include "renderer/deferred.h"
#include "scene/global_resources.h"

// The pools, global textures and the renderer's targets and programs (from
// the data folder current at the first call), made once per test program
// whichever test asks first: a second deferredInit would replace the first
// one's targets and leave them unreachable.
inline void rendererStartOnce()
{
    static const bool started = (GFXAPI::gpuPoolsCreate(), globalResourcesCreate(), deferredInit(), true);
    (void)started;
}
