#pragma once
// The table of material records that the renderers fill each frame. Only its
// count exists so far; the records and their upload come with the renderer.

#include <cstdint>

constexpr int32_t kMaterialTableSize = 512;

// Next free record: -1 until the first frame; every graph evaluation starts it
// at 1, because record 0 is the default record.
extern int32_t materialTableCount;
