#pragma once
// "ParticleRendererRibbon": a trail behind every particle of the linked
// containers. Every "sampling time" seconds a compute pass copies the
// particles' positions into the next slot of a ring of "segments" snapshots
// kept on the GPU; the draw builds one ribbon per particle through the ring.

#include "components/particles/particle_draw.h"
#include "engine/matrix.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/render_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Camera;
struct ShaderProgram;

namespace GFXAPI {
struct Buffer;
}

// ---- Ring arithmetic ----

// "segments" from a project: rounded up, within 1..256 (NaN: 1).
int32_t ribbonSegmentsFrom(double value);
// 384 (S - 1) indices: 64 ribbons of S points, two vertices a point.
std::vector<uint32_t> ribbonIndexPattern(int32_t segments);

struct RibbonClock {
    float clock = 0.0f;     // seconds towards the next snapshot
    int32_t samples = 0;    // snapshots started since the allocation
};
// Snapshot work groups of 64, rounded up: the program is told the count.
uint32_t ribbonSnapshotGroups(int32_t capacity);
// GL instances of the draw: one strip per slot, or whole batches of 64
// ribbons (capacity / 64, rounded toward zero).
uint32_t ribbonDrawInstances(int32_t capacity, bool strips);

// Advances by the frame (at most one sampling time); true when a new ring
// slot starts.
bool ribbonClockAdvance(RibbonClock& clock, float delta, float samplingTime);
// Progress of the current interval: clock / sampling time, 0 when that is not above 0.
float ribbonClockProgress(const RibbonClock& clock, float samplingTime);

// "RibbonRenderParamsBuffer".
struct RibbonRenderParams {
    int32_t segments = 0;
    int32_t particleOffset = 0;
    int32_t newestSlot = 0;
    int32_t totalCapacity = 0;
    float thickness = 0.0f;
    int32_t lightCount = 0;
    int32_t materialIndex = 0;
    float progress = 0.0f;
    int32_t strips = 0;
    int32_t reserved[3] = {};
};
static_assert(sizeof(RibbonRenderParams) == 48);

class particlerendererribbonfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~particlerendererribbonfx() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    void OnInputChanged(int32_t pinId) override;

    // Replaces the snapshot buffers (total capacity, segments; both clamped)
    // and restarts the ring. A size the driver cannot bind leaves no ring.
    void AllocateSnapshotBuffers(int32_t totalCapacity, int32_t segments);
    void Snapshot(const Timestep& timestep);
    void Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep);

    int32_t Segments() const { return m_segments; }
    int32_t TotalCapacity() const { return m_totalCapacity; }
    const RibbonClock& Clock() const { return m_clock; }
    uint32_t IndexCount() const { return m_indexCount; }
    // Draw calls made so far and the instance count of the last one.
    uint32_t DrawCount() const { return m_drawCount; }
    uint32_t LastInstances() const { return m_lastInstances; }
    uint32_t SnapshotCount() const { return m_snapshotCount; }
    const GFXAPI::Buffer* SnapshotPositions() const { return m_positions; }
    const GFXAPI::Buffer* SnapshotStates() const { return m_states; }

private:
    explicit particlerendererribbonfx(const std::string& name);

    RibbonClock m_clock;
    int32_t m_segments = 0;
    int32_t m_totalCapacity = 0;
    GFXAPI::Buffer* m_positions = nullptr;
    GFXAPI::Buffer* m_states = nullptr;
    GFXAPI::Buffer* m_indices = nullptr;
    uint32_t m_indexCount = 0;
    bool m_newSlot = false;
    Cvar m_thickness;
    Cvar m_segmentsParameter;
    Cvar m_samplingTime;
    Cvar m_transparent;
    Cvar m_shadowCasting;
    Cvar m_shadowReceiving;
    Cvar m_conservativeRaster;
    Cvar m_strips;
    ParticleMaterialSlot m_slot;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    InputPin* m_particlesInput = nullptr;
    int32_t m_materialIndex = 0;
    uint32_t m_drawCount = 0;
    uint32_t m_lastInstances = 0;
    uint32_t m_snapshotCount = 0;
};
