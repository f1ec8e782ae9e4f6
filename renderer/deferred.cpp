#include "renderer/deferred.h"

#include "engine/api/framebuffer.h"
#include "engine/log.h"

GBufferSet* currentGBufferSet = nullptr;

GFXAPI::Framebuffer* deferredParticlesFramebuffer()
{
    static GFXAPI::Framebuffer* framebuffer = GFXAPI::fbCreate("deferred_particles");
    return framebuffer;
}

bool deferredRenderBegin(GFXAPI::Framebuffer* destination)
{
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = destination;
    if (!destination || !GFXAPI::setcurrent(destination)) {
        LOG_ERROR_AT("deferredRenderBegin", "Destination framebuffer %s not valid",
                     destination ? destination->name.c_str() : "(none)");
        GFXAPI::fbPop();
        return false;
    }
    return true;
}

void deferredClearTargets() {}
