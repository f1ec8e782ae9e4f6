#pragma once
// PNG files written by the tests with libpng, from plain sample values.

#include <cstdint>
#include <string>
#include <vector>

struct PngFixture {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    // width x height x channels samples, row after row; each fits bitDepth.
    std::vector<unsigned> samples;
    // RGB triples for palette files.
    std::vector<uint8_t> palette;
};

// The whole file in memory.
std::string encodePng(const PngFixture& fixture);
int pngChannels(int colorType);
