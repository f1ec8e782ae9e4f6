#include "engine/api/cubemap.h"

// Placeholder until the resampling and the cone filter land: no cube map is
// made, so environment maps load as records without a texture and callers
// take their fallback.
GFXAPI::Texture* txtConvertEquirectangularToCubemap(GFXAPI::Texture*)
{
    return nullptr;
}
