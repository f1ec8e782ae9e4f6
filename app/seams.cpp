#include "app/seams.h"

#include "engine/api/framebuffer.h"
#include "renderer/deferred.h"

// ---- Renderer ----

void deferredInit() {}

void indirectBuildersInit() {}

GBufferSet* deferredCreateTargets()
{
    // Attachment-less at the render size until the renderer brings its targets,
    // so that a frame can begin on them.
    auto* set = new GBufferSet{};
    set->deferredDeep = GFXAPI::fbCreate("deferred_deep");
    set->deferredDeepShadow = GFXAPI::fbCreate("deferred_deep_shadow");
    for (GFXAPI::Framebuffer* framebuffer : {set->deferredDeep, set->deferredDeepShadow}) {
        framebuffer->width = GFXAPI::kRenderWidth;
        framebuffer->height = GFXAPI::kRenderHeight;
    }
    return set;
}

EngineComponent* sceneplayerfx::createWithScene(const std::string&, Scene*)
{
    return nullptr;
}
