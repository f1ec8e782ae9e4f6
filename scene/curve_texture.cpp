#include "scene/curve_texture.h"

int32_t curveTextureNextRow = 0;
