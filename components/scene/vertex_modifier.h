#pragma once
// What the vertex modifiers share: their own parameter branch, a std140
// parameter block with a CPU copy named "{class}/{component}", the
// ModifierInjection record on the "vm" output that hosts splice, and the
// writers that fill the block.

#include "engine/matrix.h"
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

class VertexModifierComponent : public EngineComponent {
public:
    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }

protected:
    VertexModifierComponent(int32_t typeId, const std::string& name);
    ~VertexModifierComponent() override;

    // The component's branch becomes current: declare the parameters next.
    void BeginParameters();
    // Pops the branch, makes the block of `blockSize` bytes (its buffer is at
    // least `storeSize`, rounded up to 16) and the record (stage 1, no
    // templates) on a new "vm" output.
    void EndParameters(const char* className, uint32_t blockSize, uint32_t storeSize = 0);
    // The record as hosts read it.
    void SetRecord(int32_t stage, GFXAPI::Buffer* block, const char* applyTemplate, const char* declarationTemplate);

    // ---- Block writers ----
    void PutFloat(size_t offset, float value);
    void PutInt(size_t offset, int32_t value);
    void PutVec3(size_t offset, const Vec3& value);
    void PutMatrix(size_t offset, const Matrix& value);
    // W^-1, W, M, M^-1, M^-1 W and its inverse at offsets 0 to 383.
    void PutTransforms(const Matrix& model, const Matrix& world);
    // Sends the first `size` bytes of the CPU copy (the whole block by default).
    void Upload(size_t size = 0);

    std::unique_ptr<CvarTreeNode> m_parameterNode;
    GFXAPI::Buffer* m_block = nullptr;
    uint32_t m_blockSize = 0;
    ModifierInjection m_record;
    OutputPin* m_vmOutput = nullptr;
};

// T(position) * R(rotation in degrees): the modifier's own frame.
Matrix vertexModifierMatrix(const Cvar& position, const Cvar& rotation);
// The falloff curve every shaped modifier declares: keys (0, 0) and (1, 1), linear.
std::unique_ptr<CvarCurve> vertexModifierDefaultFalloff();
// 1 when the switch is on, else 0.
inline int32_t vertexModifierFlag(const Cvar& cvar)
{
    return cvar.GetBool() ? 1 : 0;
}
// A choice's index, truncated; 0 for what a file may hold outside int range.
int32_t vertexModifierChoice(const Cvar& cvar);
// Samples the curve into this frame's next curve row and answers the row.
int32_t vertexModifierCurveRow(Cvar& curve);
