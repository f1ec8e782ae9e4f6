#pragma once
// The resources every shader can declare: the two area-light tables ("LTC1
// LUT", "LTC2 LUT"), the split-sum BRDF table ("BRDF LUT"), white noise
// ("NoiseR", "NoiseRGBA"), sixteen layers of blue noise, the gradient and
// curve textures, and the per-frame "GlobalVariablesBuffer". materialsInit
// makes them once at start-up, then the root materials;
// shaderBindGlobalResources binds whichever of them a program declares.
// Main thread only.

#include "engine/timestep.h"

#include <cstdint>
#include <string>
#include <vector>

struct ShaderProgram;

namespace GFXAPI {
struct Texture;
}

// "GlobalVariablesBuffer", 16 bytes, std140.
struct GlobalVariables {
    float time = 0.0f;          // of the timestep
    float timerSeconds = 0.0f;  // timerGetTime(1.0)
    float delta = 0.0f;         // of the timestep
    uint32_t frameCounter = 0;
};
static_assert(sizeof(GlobalVariables) == 16);
GlobalVariables globalVariablesMake(const Timestep& timestep);

constexpr uint32_t kNoiseSize = 256;
constexpr uint32_t kBlueNoiseLayers = 16;
constexpr uint32_t kBlueNoiseSize = 128;
constexpr uint32_t kBrdfTableSize = 256;
constexpr const char* kBrdfTablePath = "brdf_256_256_halffloat.raw";

// The texels of "NoiseR" (one byte each) and "NoiseRGBA" (four), rows after
// each other; the same on every call.
struct NoiseTexels {
    std::vector<uint8_t> r;
    std::vector<uint8_t> rgba;
};
NoiseTexels noiseGenerate();

// The "BRDF LUT" bytes: the data file when it holds the whole table, else
// (logged) a neutral table of scale 1 and bias 0.
std::vector<uint8_t> brdfTableLoad();
// "textures/bluenoise/128/LDR_RGBA_{index}.png"
std::string blueNoisePath(uint32_t index);

struct GlobalTextures {
    GFXAPI::Texture* ltc1 = nullptr;
    GFXAPI::Texture* ltc2 = nullptr;
    GFXAPI::Texture* brdf = nullptr;
    GFXAPI::Texture* noiseR = nullptr;
    GFXAPI::Texture* noiseRGBA = nullptr;
};
const GlobalTextures& globalTextures();

// Start-up, once the GL context and the per-frame pools exist: the textures,
// the blue-noise array, the twelve root materials, and the draw services of
// the scene layer (material programs, global resources, attribute mask).
void materialsInit();
// The textures and the blue-noise array alone (materialsInit's first half);
// a second call replaces the first call's textures.
void globalResourcesCreate();
// What draws ask of the scene layer: a material's program for a pass, the
// global resources, the built-in attribute mask.
void materialsInstallDrawServices();

// Binds the global samplers the program declares and the 16-byte block.
// Call with the program current, before the draw or dispatch.
int shaderBindGlobalResources(ShaderProgram* program, const Timestep& timestep);
// Makes the program current and binds its global resources, as a dispatch
// or draw of its own needs.
void shaderUseWithGlobalResources(ShaderProgram* program, const Timestep& timestep);
