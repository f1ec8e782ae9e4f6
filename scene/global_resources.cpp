/*
 * Builds the textures every shader may sample and binds them on demand. Two area-light tables come
 * from arrays in the program, a BRDF table from a data file, two white-noise textures from a fixed
 * xorshift seed, and a sixteen-layer blue-noise texture array from pictures. globalResourcesCreate
 * releases the previous set and fills g_textures and the shared array. shaderBindGlobalResources
 * then checks, per program, which names in kSamplers it declares. It binds those textures and a
 * 16-byte block of timing values. materialsInstallDrawServices plugs these functions into the draw
 * layer's service table.
 */
#include "scene/global_resources.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/image.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timer.h"
#include "scene/curve_texture.h"
#include "scene/geometry.h"
#include "scene/gradient_texture.h"
#include "scene/ltc_tables.h"
#include "scene/material.h"
#include "scene/xorshift.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;


namespace {

// The five textures made by globalResourcesCreate, destroyed and replaced each time it runs. The
// sampler lambdas read these pointers at bind time, so a rebuild is picked up without registering
// anything again.
GlobalTextures g_textures;

// Four bytes per texel, two 16-bit half floats as the RG16F "BRDF LUT" stores them: 256 x 256 x 4
// = 262144 bytes.
constexpr uint32_t kBrdfTableBytes = kBrdfTableSize * kBrdfTableSize * 4;
constexpr uint8_t kNeutralBlueNoise = 128;

// Makes a square 2D texture of the given format, copies its level 0 from bytes and uploads it.
// bytes must hold at least imgLevel0Bytes of that image. When the texture cannot be created,
// nothing is copied and null comes back.
GFXAPI::Texture* createFilled(const char* name, uint32_t size, GFXAPI::ImageType type, const void* bytes)
{
    GFXAPI::Texture* texture = GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, size, size, type);
    if (!texture)
        return nullptr;
    GFXAPI::Image* image = texture->images[0];
    std::memcpy(image->levels[0], bytes, GFXAPI::imgLevel0Bytes(*image));
    GFXAPI::txtUpdate(texture, image);
    return texture;
}

// A layer that is never uploaded by itself: its pixels go into the array.
GFXAPI::Texture* neutralBlueNoise()
{
    GFXAPI::Image* image = GFXAPI::imgCreate(kBlueNoiseSize, kBlueNoiseSize, GFXAPI::RGBA8);
    if (!image)
        return nullptr;
    // Every byte of all four channels is set to 128.
    std::memset(image->levels[0], kNeutralBlueNoise, GFXAPI::imgLevel0Bytes(*image));
    auto* texture = new GFXAPI::Texture;
    texture->images.push_back(image);
    // The size is set by hand, since no txtCreate call fills it, so that this layer matches the
    // loaded layers the array compares sizes against.
    texture->width = kBlueNoiseSize;
    texture->height = kBlueNoiseSize;
    return texture;
}

// Every layer is a 128 x 128 RGBA8 picture: one that is missing or of another
// size or format is replaced by a neutral layer (the array takes its format
// from the first layer and its size from all of them).
void loadBlueNoise()
{
    GFXAPI::TextureArray& array = GFXAPI::textureArray;
    // The array is refilled from empty; globalResourcesCreate has already destroyed the earlier
    // layers.
    array.textures.clear();
    for (uint32_t i = 0; i < kBlueNoiseLayers; ++i) {
        const std::string path = blueNoisePath(i);
        GFXAPI::Texture* layer = GFXAPI::txtLoad(path);
        if (layer) {
            const GFXAPI::Image* image = layer->images[0];
            // A picture of another size or type is destroyed here, and its index gets a neutral
            // layer instead. The array therefore always collects kBlueNoiseLayers entries, in
            // index order.
            if (image->width != kBlueNoiseSize || image->height != kBlueNoiseSize || image->type != GFXAPI::RGBA8) {
                LOG_ERROR("Blue noise picture <%s> is %ux%u of type %d, expected %ux%u RGBA8", path.c_str(),
                          image->width, image->height, int(image->type), kBlueNoiseSize, kBlueNoiseSize);
                GFXAPI::txtDestroy(layer);
                layer = nullptr;
            }
        }
        array.textures.push_back(layer ? layer : neutralBlueNoise());
    }
    // The flag is set before the single txtUploadArray call that takes the layers collected above.
    array.uploadPixels = 1;
    GFXAPI::txtUploadArray();
}

using TextureSource = GFXAPI::TextureBinding (*)();

// Lets each kSamplers entry build a sampled binding with its kind in one short expression.
GFXAPI::TextureBinding sampled(const GFXAPI::Texture* texture, int32_t kind)
{
    return GFXAPI::TextureBinding::initSampled(texture, kind);
}

// A uniform name paired with a function that builds its binding when a program is bound, not when
// the table is built.
struct GlobalSampler {
    const char* name;
    TextureSource binding;
};

// In the order they are bound, with their sampler kinds.
const GlobalSampler kSamplers[] = {
    {"s_NoiseR", [] { return sampled(g_textures.noiseR, 1); }},
    {"s_NoiseRGBA", [] { return sampled(g_textures.noiseRGBA, 1); }},
    {"s_LTC1", [] { return sampled(g_textures.ltc1, 3); }},
    {"s_LTC2", [] { return sampled(g_textures.ltc2, 3); }},
    {"s_BRDF", [] { return sampled(g_textures.brdf, 3); }},
    {"s_BlueNoise",
     [] {
         // The blue-noise array is bound through its GL name in GFXAPI::textureArray rather than
         // through a Texture, so the binding is put together field by field.
         return GFXAPI::TextureBinding{GFXAPI::RGBA8, 1, -1, GFXAPI::textureArray.glName, 2};
     }},
    {"s_Gradients",
     [] {
         // The gradient texture is made on first use from empty input. A shader declaring
         // s_Gradients thus gets a texture even before any gradient has been set.
         if (!gradientTextureGet())
             gradientTextureUpdate({});
         return sampled(gradientTextureGet(), 3);
     }},
    {"s_Curves", [] { return sampled(curveTextureGet(), 3); }},
};

// A null material gives a null program instead of a call through null.
ShaderProgram* materialProgramForPass(Material* material, int32_t pass)
{
    return material ? material->GetProgram(pass) : nullptr;
}

// Adapts shaderBindGlobalResources, which returns an int, to the draw services' hook.
void bindGlobalResourcesService(ShaderProgram* program, const Timestep& timestep)
{
    shaderBindGlobalResources(program, timestep);
}

}  // namespace

GlobalVariables globalVariablesMake(const Timestep& timestep)
{
    // Fields in the declaration order of GlobalVariables: timestep time, timerGetTime(1.0f),
    // timestep delta, then the global FrameCounter.
    return {timestep.time, timerGetTime(1.0f), timestep.delta, FrameCounter};
}

NoiseTexels noiseGenerate()
{
    NoiseTexels noise;
    noise.r.resize(size_t(kNoiseSize) * kNoiseSize);
    noise.rgba.resize(size_t(kNoiseSize) * kNoiseSize * 4);
    // A fixed seed makes both textures come out the same on every run and every call.
    XorshiftState state{1249219u, 880833023u, 363685288u};
    // Four draws per texel in a fixed order: NoiseR's value, then red, blue and alpha of
    // NoiseRGBA. Reordering them changes every texel after the first.
    for (size_t t = 0; t < noise.r.size(); ++t) {
        noise.r[t] = uint8_t(xorshiftNext(state));
        noise.rgba[t * 4 + 0] = uint8_t(xorshiftNext(state));
        noise.rgba[t * 4 + 2] = uint8_t(xorshiftNext(state));
        noise.rgba[t * 4 + 3] = uint8_t(xorshiftNext(state));
    }
    // Green is red moved by (37, 17), wrapping around.
    for (uint32_t row = 0; row < kNoiseSize; ++row) {
        for (uint32_t column = 0; column < kNoiseSize; ++column) {
            // Example: red of (row 0, column 0) lands in green of (row 17, column 37). Red of (row
            // 250, column 230) wraps to (row 11, column 11), since 267 % 256 = 11.
            const size_t to = (size_t((row + 17) % kNoiseSize) * kNoiseSize + (column + 37) % kNoiseSize) * 4;
            noise.rgba[to + 1] = noise.rgba[(size_t(row) * kNoiseSize + column) * 4];
        }
    }
    return noise;
}

std::vector<uint8_t> brdfTableLoad()
{
    // Sized in full up front, so the file copy and the fallback fill the same buffer.
    std::vector<uint8_t> table(kBrdfTableBytes);
    DataBuffer file = dataLoadFile(kBrdfTablePath);
    // A file of any other size is not used at all, not even in part.
    if (file && file.size == kBrdfTableBytes) {
        std::memcpy(table.data(), file.data(), kBrdfTableBytes);
        return table;
    }
    // Only a file that exists with the wrong size is reported here. A missing one goes straight to
    // the fallback.
    if (file)
        LOG_ERROR("BRDF table <%s> holds %u bytes, expected %u", kBrdfTablePath, file.size, kBrdfTableBytes);
    // Scale 1, bias 0 (half floats 0x3C00 and 0): reflectance as it is.
    for (size_t texel = 0; texel < kBrdfTableBytes / 4; ++texel) {
        table[texel * 4 + 0] = 0x00;
        table[texel * 4 + 1] = 0x3C;
        table[texel * 4 + 2] = 0x00;
        table[texel * 4 + 3] = 0x00;
    }
    return table;
}

std::string blueNoisePath(uint32_t index)
{
    return fmt::format("textures/bluenoise/128/LDR_RGBA_{0}.png", index);
}

const GlobalTextures& globalTextures()
{
    return g_textures;
}

void globalResourcesCreate()
{
    // The previous textures are released first, so a second call does not leave the first call's
    // textures allocated.
    for (GFXAPI::Texture* texture : {g_textures.ltc1, g_textures.ltc2, g_textures.brdf, g_textures.noiseR,
                                     g_textures.noiseRGBA})
        GFXAPI::txtDestroy(texture);
    GFXAPI::TextureArray& array = GFXAPI::textureArray;
    for (GFXAPI::Texture* layer : array.textures)
        GFXAPI::txtDestroy(layer);
    array.textures.clear();
    // The array's GL texture goes too, and glName is reset to 0 so that a later call does not
    // delete it a second time.
    if (array.glName) {
        glDeleteTextures(1, &array.glName);
        array.glName = 0;
    }

    g_textures.ltc1 = createFilled("LTC1 LUT", kLtcTableSize, GFXAPI::RGBA32F, ltcTable1);
    g_textures.ltc2 = createFilled("LTC2 LUT", kLtcTableSize, GFXAPI::RGBA32F, ltcTable2);
    // The vector returned by brdfTableLoad lives until the end of this statement, so its data
    // stays valid while createFilled copies it.
    g_textures.brdf = createFilled("BRDF LUT", kBrdfTableSize, GFXAPI::RG16F, brdfTableLoad().data());
    // Kept alive across both createFilled calls, which copy from it.
    const NoiseTexels noise = noiseGenerate();
    g_textures.noiseR = createFilled("NoiseR", kNoiseSize, GFXAPI::R8, noise.r.data());
    g_textures.noiseRGBA = createFilled("NoiseRGBA", kNoiseSize, GFXAPI::RGBA8, noise.rgba.data());
    loadBlueNoise();
}

void materialsInit()
{
    // Textures first, then the root materials, then the hooks through which draws reach materials
    // and the global resources.
    globalResourcesCreate();
    materialsCreateRootMaterials();
    materialsInstallDrawServices();
}

void materialsInstallDrawServices()
{
    GFXAPI::drawServices.materialGetProgram = materialProgramForPass;
    GFXAPI::drawServices.bindGlobalResources = bindGlobalResourcesService;
    GFXAPI::drawServices.setBuiltinBuffersMask = shaderSetBuiltinBuffersMask;
}

void shaderUseWithGlobalResources(ShaderProgram* program, const Timestep& timestep)
{
    glUseProgram(GLuint(program->glProgram));
    // Recorded after glUseProgram, because the binding below needs the program to be current.
    currentShaderProgram = program;
    shaderBindGlobalResources(program, timestep);
}

int shaderBindGlobalResources(ShaderProgram* program, const Timestep& timestep)
{
    if (!program)
        return 0;
    GFXAPI::TextureBindings textures;
    for (const GlobalSampler& sampler : kSamplers) {
        // A sampler is bound only when the program has a uniform of that name, with a record and a
        // location other than -1.
        auto it = program->uniforms.find(sampler.name);
        if (it != program->uniforms.end() && it->second && it->second->location != -1)
            textures[sampler.name] = sampler.binding();
    }
    // All matching samplers go to one bindTextures call. A program that declares none skips it.
    if (!textures.empty())
        GFXAPI::bindTextures(program, textures);

    const GlobalVariables variables = globalVariablesMake(timestep);
    if (program->uniformBlocks.count("GlobalVariablesBuffer")) {
        BufferBindings blocks;
        // The block points at the local variables, so its data is only valid within this call to
        // bindUniformBlocks.
        blocks["GlobalVariablesBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &variables, sizeof variables, 0};
        GFXAPI::bindUniformBlocks(program, blocks);
    }
    // Always 0, whether or not anything was bound.
    return 0;
}
