/*
 * Fills a ramp look-up texture on the processor: the factory registers the parameters and creates
 * a 256 x 1 RGBA32F texture together with a matching processor image. On each Generate, RampValues
 * turns the four control values and the interpolation mode into one float per texel, which is
 * written into all four channels of the image before the image is uploaded.
 */
#include "components/texture/texgen4pointrampfx.h"

#include "engine/api/image.h"
#include "engine/api/texture.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace {

// "Discreete" is the file's spelling.
const char* const kInterpolationNames[] = {"Discreete", "Linear", "Bezier", nullptr};

}  // namespace

texgen4pointrampfx::texgen4pointrampfx(const std::string& name)
    : TextureNodeComponent(kTypeId, name, "texgen4pointrampfx")
{
}

EngineComponent* texgen4pointrampfx::create(const std::string& name)
{
    auto* component = new texgen4pointrampfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->interpolationType, "Interpolation Type", kInterpolationNames, 0);
    CvarTreeRegisterFloat(&component->v0, "V0", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&component->v1, "V1", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&component->v2, "V2", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&component->v3, "V3", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&component->baseValue, "Base Value", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterFloat(&component->scale, "Scale", 1.0f, -10.0f, 10.0f);
    CvarTreeRegisterResource(&component->colorGradient, "Color Gradient", "", PinType::Gradient);
    component->output = GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, kTexels, 1,
                                          GFXAPI::RGBA32F);
    component->image = GFXAPI::imgCreate(kTexels, 1, GFXAPI::RGBA32F);
    component->EndParameters();
    component->PublishTexture(component->output);
    component->AddTextureOutput("txt color", PinFlagPreview | PinFlagSquarePreview);
    return component;
}

texgen4pointrampfx::~texgen4pointrampfx()
{
    // Only the processor image is freed here.
    GFXAPI::imgDestroy(image);
}

std::array<float, texgen4pointrampfx::kTexels> texgen4pointrampfx::RampValues(float interpolation,
                                                                             const std::array<float, 4>& v)
{
    // 1.7 becomes mode 1; values below 0 or above 2 land on modes 0 and 2.
    const int mode = int(std::clamp(interpolation, 0.0f, 2.0f));
    std::array<float, kTexels> ramp{};
    for (uint32_t i = 0; i < kTexels; ++i) {
        if (mode == 0) {
            // Steps: 64 texels per value, so texel 200 takes v[3].
            ramp[i] = v[i / 64];
        } else if (mode == 1) {
            // Segments of 85 texels: texel 100 has s = 1, t = 15/85; texel 255 gives s = 3, t = 0,
            // and the min calls keep both indices at 3, so the last texel is v[3].
            const uint32_t s = i / 85;
            const float t = float(i % 85) / 85.0f;
            ramp[i] = (1.0f - t) * v[std::min(s, 3u)] + t * v[std::min(s + 1, 3u)];
        } else {
            // A cubic Bernstein curve with t from 0 to exactly 1 at texel 255: it starts at v[0]
            // and ends at v[3], while v[1] and v[2] only pull the curve.
            const float t = float(i) / 255.0f;
            const float t2 = t * t;
            const float t3 = t2 * t;
            ramp[i] = (1.0f - 3.0f * t + 3.0f * t2 - t3) * v[0] + (3.0f * t - 6.0f * t2 + 3.0f * t3) * v[1] +
                      (3.0f * t2 - 3.0f * t3) * v[2] + t3 * v[3];
        }
    }
    return ramp;
}

void texgen4pointrampfx::Generate(const Timestep&)
{
    TextureNodeDebugGroup group(name);
    // Without pixel storage for level 0 there is nothing to fill or upload.
    if (!output || !image || !image->levels[0])
        return;
    const auto ramp = RampValues(interpolationType.value[0], {v0.value[0], v1.value[0], v2.value[0], v3.value[0]});
    auto* texels = reinterpret_cast<float*>(image->levels[0]);
    for (uint32_t i = 0; i < kTexels; ++i)
        std::fill_n(texels + 4 * i, 4, ramp[i]);
    GFXAPI::txtUpdate(output, image);
}
