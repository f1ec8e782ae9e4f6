#pragma once
// "Texture Generator: Audio Loopback": the spectrum of what the machine plays
// as a scrolling history: each frame the newest 512 bins (half floats) become
// row 0 and every older row moves one row up.

#include "components/texture/texture_node.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

namespace GFXAPI {
struct Image;
}

class texgenloopbackfx : public TextureNodeComponent {
public:
    static constexpr int32_t kTypeId = 56;
    static constexpr int32_t kMaxSize = 4096;

    static EngineComponent* create(const std::string& name);
    ~texgenloopbackfx() override;

    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    void Generate(const Timestep& timestep) override;

    // New texture and history from "Width", "Height" (clamped to 1..4096, the
    // parameters too) and "Type".
    void RebuildOutput();
    static GFXAPI::ImageType ImageTypeFor(float type);
    // Moves the rows of an R16F history up by one and writes the bins as row
    // 0 (at most `width` of them).
    static void ScrollHistory(GFXAPI::Image& image, const float* bins, uint32_t binCount);

    Cvar width;
    Cvar height;
    Cvar type;
    GFXAPI::Image* image = nullptr;

private:
    explicit texgenloopbackfx(const std::string& name);
};
