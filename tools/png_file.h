#pragma once
// Writes a generated picture as an 8-bit PNG, row by row, for the tools that
// make the committed pictures. The same settings every time, so the same
// picture gives the same bytes.

#include <cstdint>
#include <functional>

// `channels` is 3 (RGB) or 4 (RGBA); `shade` fills one pixel of that many
// bytes. Prints why and answers false when the file cannot be written.
bool pngWriteFile(const char* path, int width, int height, int channels,
                  const std::function<void(int x, int y, uint8_t* pixel)>& shade);
