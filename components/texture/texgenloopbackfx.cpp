/*
 * Keeps a scrolling loopback audio spectrum in a CPU-side image and uploads it each frame. Create
 * registers Type, Width and Height and starts with a 512 by 512 R16F texture and history image.
 * RebuildOutput replaces both when the configuration loads or a size or type changes. Generate
 * scrolls the newest bins into the history and uploads it, and the destructor frees the history
 * image.
 */
#include "components/texture/texgenloopbackfx.h"

#include "components/texture/audio_loopback.h"
#include "engine/api/half_float.h"
#include "engine/api/image.h"
#include "engine/api/texture.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace {
const char* const kTypeNames[] = {"R8", "R16F", nullptr};
}  // namespace

texgenloopbackfx::texgenloopbackfx(const std::string& name) : TextureNodeComponent(kTypeId, name, "texgenloopbackfx")
{
}

EngineComponent* texgenloopbackfx::create(const std::string& name)
{
    auto* component = new texgenloopbackfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->type, "Type", kTypeNames, 1);
    CvarTreeRegisterInt(&component->width, "Width", 512);
    CvarTreeRegisterInt(&component->height, "Height", 512);
    component->output =
        GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, 512, 512, GFXAPI::R16F);
    component->image = GFXAPI::imgCreate(512, 512, GFXAPI::R16F);
    component->EndParameters();
    component->PublishTexture(component->output);
    // Not square: the preview keeps the history's aspect. No payload until the
    // output is rebuilt.
    component->AddTextureOutput("txt color", PinFlagPreview, false);
    return component;
}

texgenloopbackfx::~texgenloopbackfx()
{
    GFXAPI::imgDestroy(image);
}

GFXAPI::ImageType texgenloopbackfx::ImageTypeFor(float value)
{
    // Maps the Type index: 0 gives R8, 1 gives R16F, and any other value, NaN included, falls back
    // to R8.
    if (value < 1.0f)
        return GFXAPI::R8;
    if (value < 2.0f)
        return GFXAPI::R16F;
    return GFXAPI::R8;
}

void texgenloopbackfx::OnConfigurationLoaded()
{
    RebuildOutput();
}

void texgenloopbackfx::OnParameterChanged(Cvar* parameter)
{
    if (parameter == &width || parameter == &height || parameter == &type)
        RebuildOutput();
}

void texgenloopbackfx::RebuildOutput()
{
    for (Cvar* size : {&width, &height}) {
        // The negated test also catches NaN. A size of 0 becomes 1 and 10000 becomes 4096, and the
        // clamped value is written back to the parameter.
        if (!(size->value[0] >= 1.0f))
            size->value[0] = 1.0f;
        size->value[0] = std::min(size->value[0], float(kMaxSize));
    }
    GFXAPI::imgDestroy(image);
    // Conversion truncates toward zero, so a height of 300.7 gives 300 rows.
    const uint32_t w = uint32_t(width.value[0]), h = uint32_t(height.value[0]);
    const GFXAPI::ImageType imageType = ImageTypeFor(type.value[0]);
    image = GFXAPI::imgCreate(w, h, imageType);
    ReplaceOutput(GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, w, h, imageType));
    GFXAPI::txtUpdate(output, image);
    outputPin->payload = record;
}

void texgenloopbackfx::ScrollHistory(GFXAPI::Image& history, const float* bins, uint32_t binCount)
{
    // Only an R16F history that has pixel memory and a non-zero size is scrolled; any other image
    // is left untouched.
    if (history.type != GFXAPI::R16F || !history.levels[0] || history.width == 0 || history.height == 0)
        return;
    const size_t rowBytes = size_t(history.width) * sizeof(uint16_t);
    uint8_t* pixels = history.levels[0];
    // The source and destination rows overlap, hence memmove. With a height of 1 nothing moves and
    // only row 0 is rewritten.
    std::memmove(pixels + rowBytes, pixels, rowBytes * (history.height - 1));
    auto* row = reinterpret_cast<uint16_t*>(pixels);
    // With 512 bins and a width of 300 only the first 300 bins are kept; with a width of 600 the
    // last 88 texels are zeroed.
    const uint32_t written = std::min(history.width, binCount);
    for (uint32_t i = 0; i < written; ++i)
        row[i] = floatToHalf(bins[i]);
    std::fill(row + written, row + history.width, uint16_t(0));
}

void texgenloopbackfx::Generate(const Timestep&)
{
    if (!output || !image)
        return;
    // Without capture the history scrolls in silence.
    float bins[kAudioSpectrumBins] = {};
    if (const AudioLoopbackRing* ring = audioLoopbackRing())
        audioLoopbackSpectrum(*ring, bins);
    ScrollHistory(*image, bins, kAudioSpectrumBins);
    GFXAPI::txtUpdate(output, image);
}
