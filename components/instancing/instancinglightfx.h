#pragma once
// "InstancingLight": instances placed on what a shadow-map capture's light
// sees, read from its depth map and a mask, by a compute program.

#include "components/instancing/instance_generator.h"

#include <cstdint>
#include <string>

namespace GFXAPI {
struct Buffer;
}

class instancinglightfx : public InstanceGeneratorComponent {
public:
    static constexpr uint32_t kBlockSize = 240;

    static EngineComponent* create(const std::string& name);
    ~instancinglightfx() override;

    void Update(RenderList& renderList, const Timestep& timestep) override;

    // The parameter buffer (its CPU copy holds what was last written).
    GFXAPI::Buffer* ParamsBuffer() const { return m_params; }
    // Groups of the last generation step; 0 when nothing was dispatched.
    uint32_t LastGroups() const { return m_lastGroups; }

private:
    explicit instancinglightfx(const std::string& name);
    void Generate(const Timestep& timestep);
    // "replicas" as it is, within what the driver can generate and draw.
    uint32_t ReplicaCount();

    Cvar m_replicas;
    Cvar m_surfaceDistance;
    Cvar m_seed;
    Cvar m_nearPlaneScale;
    Cvar m_farPlaneScale;
    Cvar m_modulateSize;
    Cvar m_onlyOnEdge;
    InputPin* m_sourceInput = nullptr;
    InputPin* m_maskInput = nullptr;
    GFXAPI::Buffer* m_params = nullptr;
    uint32_t m_lastGroups = 0;
    int64_t m_loweredFrom = 0;  // the last request lowered, 0 when none
};
