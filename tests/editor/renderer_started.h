#pragma once

#include "engine/api/buffer.h"
#include "renderer/deferred.h"
#include "scene/global_resources.h"

// The pools, global textures and the renderer's targets, made once per test
// program: a second deferredInit would replace the first one's targets and
// leave them unreachable.
inline void rendererStartOnce()
{
    static const bool started = (GFXAPI::gpuPoolsCreate(), globalResourcesCreate(), deferredInit(), true);
    (void)started;
}
