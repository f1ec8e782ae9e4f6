#pragma once
// The instanced and blended particle renderers: one draw call per container
// and pass of a built-in mesh of 128 copies, each GL instance standing for 128
// particle slots that the material's vertex program places and colours from
// the container's buffers.

#include "components/particles/particle_draw.h"
#include "engine/matrix.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/render_list.h"

#include <memory>
#include <string>

struct Camera;
struct Geometry;

class ParticleInstancingRenderer : public EngineComponent {
public:
    ~ParticleInstancingRenderer() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void Rebuild() override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnInputChanged(int32_t pinId) override;

    void Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep);

    const Geometry* Mesh() const { return m_mesh; }
    Material* SlotMaterial() const { return m_slot.material; }
    // Draw calls made so far and the instance count of the last one.
    uint32_t DrawCount() const { return m_drawCount; }
    uint32_t LastInstances() const { return m_lastInstances; }

protected:
    ParticleInstancingRenderer(int32_t typeId, const std::string& name, const char* className, bool blended);

private:
    const char* m_className;
    bool m_blended;
    Geometry* m_mesh = nullptr;
    Cvar m_size;
    ParticleMaterialSlot m_slot;
    InputPin* m_particlesInput = nullptr;
    InputPin* m_objInput = nullptr;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    int32_t m_materialIndex = 0;
    uint32_t m_drawCount = 0;
    uint32_t m_lastInstances = 0;
};

// "InstancedMeshParamsBuffer": the first 12 bytes for the instanced renderer.
struct InstancedMeshParams {
    float size = 1.0f;
    int32_t copies = 128;
    uint32_t verticesPerCopy = 0;
    int32_t materialIndex = 0;  // blended only
    int32_t lightCount = 0;     // blended only
};
static_assert(sizeof(InstancedMeshParams) == 20);
