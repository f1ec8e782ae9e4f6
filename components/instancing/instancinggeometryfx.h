#pragma once
// "InstancingGeometry": instances scattered over the surfaces of another
// component's objects, sampled by a compute program from the shared
// transformed-geometry buffers after the source's Geometry pass.

#include "components/instancing/instance_generator.h"

#include <cstdint>
#include <string>

class instancinggeometryfx : public InstanceGeneratorComponent {
public:
    static constexpr uint32_t kBlockSize = 32;

    static EngineComponent* create(const std::string& name);

    void Update(RenderList& renderList, const Timestep& timestep) override;

    // What the last generation step handed the program.
    struct Generation {
        uint8_t block[kBlockSize] = {};
        uint32_t groups = 0;  // 0 when nothing was dispatched
    };
    const Generation& LastGeneration() const { return m_last; }

private:
    explicit instancinggeometryfx(const std::string& name);
    EngineComponent* Source() const;
    void Generate(const Timestep& timestep);

    Cvar m_replicas;
    Cvar m_scale;
    Cvar m_surfaceDistance;
    Cvar m_seed;
    InputPin* m_sourceInput = nullptr;
    Generation m_last;
};
