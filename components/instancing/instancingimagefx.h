#pragma once
// "InstancingImage": a grid of columns by rows of instances in one axis
// plane, whose scale, rotation, colour, displacement and presence up to five
// images drive, placed by a compute program.

#include "components/instancing/instance_generator.h"

#include <cstdint>
#include <string>

namespace GFXAPI {
struct Texture;
}

class instancingimagefx : public InstanceGeneratorComponent {
public:
    static constexpr uint32_t kBlockSize = 224;

    static EngineComponent* create(const std::string& name);

    void Update(RenderList& renderList, const Timestep& timestep) override;

    // What the last generation step handed the program.
    struct Generation {
        uint8_t block[kBlockSize] = {};
        uint32_t groups = 0;  // 0 when nothing was dispatched
        // Colour, scale, rotation, displacement, mask.
        const GFXAPI::Texture* textures[5] = {};
    };
    const Generation& LastGeneration() const { return m_last; }

private:
    explicit instancingimagefx(const std::string& name);
    void Generate(const Timestep& timestep);

    Cvar m_plane;
    Cvar m_scaleImage;
    Cvar m_scaleSampling;
    Cvar m_rotationImage;
    Cvar m_rotationSampling;
    Cvar m_alignRotation;
    Cvar m_colorImage;
    Cvar m_colorSampling;
    Cvar m_colorFactor;
    Cvar m_displacementImage;
    Cvar m_displacementSampling;
    Cvar m_maskImage;
    Cvar m_gridPattern;
    Cvar m_dimensions;
    Cvar m_baseScale;
    Cvar m_scaleFactor;
    Cvar m_baseRotation;
    Cvar m_rotationFactor;
    Cvar m_displacementFactor;
    Cvar m_replicas;
    Generation m_last;
};

// Columns and rows of the grid from the "Replicas" value: each at least 1,
// limited so that their product stays within kInstanceMaxCount.
struct ImageInstancingGrid {
    uint32_t columns = 1;
    uint32_t rows = 1;
};
ImageInstancingGrid imageInstancingGrid(float x, float y);
