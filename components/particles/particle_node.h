#pragma once
// What the particle emitters and modifiers share: their own parameter branch,
// a std140 parameter block with a CPU copy rewritten every frame, and the
// particle-form ModifierInjection on the "modifier" output that a container
// splices into its lifecycle program.

#include "engine/matrix.h"
#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/modifier_injection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace GFXAPI {
struct Buffer;
}

class ParticleNodeComponent : public EngineComponent {
public:
    ~ParticleNodeComponent() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override { RefreshRecord(); }
    void OnInputChanged(int32_t pinId) override;

    // The frame's block in the CPU copy; no GL.
    virtual void WriteBlock(const Timestep& timestep) = 0;
    const uint8_t* BlockBytes() const;
    uint32_t BlockSize() const { return m_blockSize; }
    const ModifierInjection& Record() const { return m_record; }

protected:
    // Emitters pass any input's change on to their container, modifiers only
    // their first input's.
    ParticleNodeComponent(int32_t typeId, const std::string& name, const char* className, const char* apply,
                          const char* declaration, bool notifyAnyInput);

    // The component's branch becomes current: declare the parameters next.
    void BeginParameters();
    // Pops the branch; makes the block and the record on a new "modifier" output.
    void EndParameters(uint32_t blockSize);
    // The record as the container reads it: the block and the class's templates.
    void RefreshRecord();
    // Writes, uploads and refreshes: the common part of every Update.
    void UpdateBlock(const Timestep& timestep);
    // Uploads bytes [offset, offset + size) of the block again.
    void UploadBlockRange(size_t offset, size_t size);

    void PutFloat(size_t offset, float value);
    void PutInt(size_t offset, int32_t value);
    void PutVec3(size_t offset, const Vec3& value);
    void PutVec4(size_t offset, const float (&value)[4]);
    void PutMatrix(size_t offset, const Matrix& value);
    // The falloff region's sphere (translation "Position" x scale "Radius")
    // as the node's wireframe while it is selected.
    void AppendRegionGizmo(RenderList& renderList, const Cvar& position, const Cvar& radius);

    std::unique_ptr<CvarTreeNode> m_parameterNode;
    GFXAPI::Buffer* m_block = nullptr;
    uint32_t m_blockSize = 0;
    ModifierInjection m_record;
    OutputPin* m_modifierOutput = nullptr;

private:
    const char* m_className;
    const char* m_apply;
    const char* m_declaration;
    bool m_notifyAnyInput;
};

// The particle modifiers: only the first input's change reaches the container.
class ParticleModifierComponent : public ParticleNodeComponent {
protected:
    ParticleModifierComponent(int32_t typeId, const std::string& name, const char* className, const char* apply,
                              const char* declaration)
        : ParticleNodeComponent(typeId, name, className, apply, declaration, false)
    {
    }
};

// ---- Shared by the nodes ----

// This frame's emission count: the carried fraction plus delta x rate,
// truncated; the remaining fraction is carried to the next frame. Rates and
// times that are not positive finite numbers emit nothing.
int32_t particleEmissionPending(double& carry, float delta, float rate);
// 1 when above 0.5, else 0.
inline int32_t particleFlag(const Cvar& cvar)
{
    return cvar.GetBool() ? 1 : 0;
}
// A choice's index, truncated (0 for what a file holds outside int range).
int32_t particleChoice(const Cvar& cvar);
// translation * rotation (Euler degrees) * scale.
Matrix particleTransform(const Vec3& translation, const Vec3* rotationDegrees, const Vec3& scale);
