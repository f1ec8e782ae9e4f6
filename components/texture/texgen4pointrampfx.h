#pragma once
// "Texture Generator: 4 Point Ramp": a 256 x 1 RGBA32F look-up texture whose
// value runs through four control values as steps, three straight segments
// or one cubic Bezier curve. Computed on the processor and uploaded every
// frame, so edits and keyframes show at once.

#include "components/texture/texture_node.h"
#include "graph/cvar.h"

#include <array>
#include <cstdint>
#include <string>

namespace GFXAPI {
struct Image;
}

class texgen4pointrampfx : public TextureNodeComponent {
public:
    static constexpr int32_t kTypeId = 57;
    static constexpr uint32_t kTexels = 256;

    static EngineComponent* create(const std::string& name);
    ~texgen4pointrampfx() override;

    void Generate(const Timestep& timestep) override;

    // The ramp for an "Interpolation Type" value (clamped to 0..2, truncated).
    static std::array<float, kTexels> RampValues(float interpolation, const std::array<float, 4>& v);

    Cvar v0;
    Cvar v1;
    Cvar v2;
    Cvar v3;
    Cvar scale;
    Cvar baseValue;
    Cvar colorGradient;
    Cvar interpolationType;
    GFXAPI::Image* image = nullptr;

private:
    explicit texgen4pointrampfx(const std::string& name);
};
