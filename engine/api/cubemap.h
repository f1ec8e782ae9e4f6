#pragma once
// Environment maps: equirectangular Radiance pictures resampled into cube maps
// with prefiltered mip levels.

#include "engine/api/texture.h"

// A new uploaded cube map (six 1024 x 1024 faces) from the equirectangular
// picture in the source's image 0; the caller keeps and frees the source.
// Null when no cube map could be made.
GFXAPI::Texture* txtConvertEquirectangularToCubemap(GFXAPI::Texture* source);
