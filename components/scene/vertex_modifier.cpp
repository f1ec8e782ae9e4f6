/*
 * Shared base for vertex-modifier nodes. Subclasses bracket their parameter declarations with
 * BeginParameters and EndParameters, which creates a GPU buffer and publishes a ModifierInjection
 * record on the "vm" pin. Each frame they write fields into the buffer's CPU copy at fixed byte
 * offsets through the Put helpers, then call Upload. The free helpers build a matrix from position
 * and rotation cvars, turn an enum cvar into an int, and give a curve cvar a linear falloff when
 * it has none.
 */
#include "components/scene/vertex_modifier.h"

#include "components/scene/component_block.h"

#include "engine/api/buffer.h"
#include "graph/cvar_register.h"
#include "scene/curve_texture.h"


#include <fmt/format.h>

#include <algorithm>
#include <cstring>

VertexModifierComponent::VertexModifierComponent(int32_t typeId, const std::string& name)
    : EngineComponent(typeId, name)
{
}

VertexModifierComponent::~VertexModifierComponent()
{
    GFXAPI::bufDestroy(m_block);
}

CvarTreeNode* VertexModifierComponent::GetParameterTree()
{
    return m_parameterNode.get();
}

void VertexModifierComponent::BeginParameters()
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
}

void VertexModifierComponent::EndParameters(const char* className, uint32_t blockSize, uint32_t storeSize)
{
    CvarTreePopBranch();
    m_parameterNode->owner = this;
    // The bound range covers the std140 size of the block's struct (a
    // multiple of 16), so no read of the program falls outside it.
    m_blockSize = blockSize;
    const std::string blockName = fmt::format("{0}/{1}", className, name);
    // The allocation takes the larger of the two sizes, rounded up to 16: blockSize 200 and
    // storeSize 100 give 208 bytes.
    m_block = GFXAPI::bufCreate(blockName, (std::max(blockSize, storeSize) + 15u) & ~15u);
    m_record = ModifierInjection(blockName, "", "", m_block);
    m_vmOutput = AddOutput("vm", PinType::VertexModifier);
    m_vmOutput->payload = &m_record;
}

void VertexModifierComponent::SetRecord(int32_t stage, GFXAPI::Buffer* block, const char* applyTemplate,
                                        const char* declarationTemplate)
{
    m_record.stage = stage;
    m_record.parameterBlock = block;
    m_record.applyTemplate = applyTemplate;
    m_record.declarationTemplate = declarationTemplate;
}

void VertexModifierComponent::PutFloat(size_t offset, float value)
{
    // The caller must keep the offset plus the value's size within the buffer size allocated in
    // EndParameters.
    std::memcpy(m_block->cpu + offset, &value, sizeof value);
}

void VertexModifierComponent::PutInt(size_t offset, int32_t value)
{
    std::memcpy(m_block->cpu + offset, &value, sizeof value);
}

void VertexModifierComponent::PutVec3(size_t offset, const Vec3& value)
{
    const float xyz[3] = {value.x, value.y, value.z};
    std::memcpy(m_block->cpu + offset, xyz, sizeof xyz);
}

void VertexModifierComponent::PutMatrix(size_t offset, const Matrix& value)
{
    std::memcpy(m_block->cpu + offset, value.m, sizeof value.m);
}

void VertexModifierComponent::PutTransforms(const Matrix& model, const Matrix& world)
{
    Matrix worldInverse, modelInverse, modelLocal, modelLocalInverse;
    Matrix::AffineInverse(world, worldInverse);
    Matrix::AffineInverse(model, modelInverse);
    Matrix::Multiply(world, modelLocal, modelInverse);  // W first, then M^-1
    Matrix::AffineInverse(modelLocal, modelLocalInverse);
    // Six 64-byte matrices fill offsets 0 to 383, so the block needs at least 384 bytes.
    PutMatrix(0, worldInverse);
    PutMatrix(64, world);
    PutMatrix(128, model);
    PutMatrix(192, modelInverse);
    PutMatrix(256, modelLocal);
    PutMatrix(320, modelLocalInverse);
}

void VertexModifierComponent::Upload(size_t size)
{
    // A size of 0 uploads the std140 block size passed to EndParameters.
    componentBlockUpload(m_block, 0, size ? size : m_blockSize);
}

Matrix vertexModifierMatrix(const Cvar& position, const Cvar& rotation)
{
    Matrix m;
    Matrix::FromEulerDegrees(m, rotation.value[0], rotation.value[1], rotation.value[2]);
    // Elements 3, 7 and 11 are the fourth entries of the first three rows, so the position becomes
    // the matrix's translation column.
    m.m[3] = position.value[0];
    m.m[7] = position.value[1];
    m.m[11] = position.value[2];
    return m;
}

std::unique_ptr<CvarCurve> vertexModifierDefaultFalloff()
{
    auto curve = std::make_unique<CvarCurve>();
    curve->points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    curve->interpolation = CurveLinear;
    curve->textureRow = -1;
    return curve;
}

int32_t vertexModifierChoice(const Cvar& cvar)
{
    const float value = cvar.value[0];
    // The negated comparison also catches NaN. NaN and values outside the int range give 0, while
    // others truncate, so 2.9 gives 2.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return int32_t(value);
}

int32_t vertexModifierCurveRow(Cvar& curve)
{
    if (!curve.curve)
        curve.curve = vertexModifierDefaultFalloff();
    return GFXAPI::curveTextureUpdate(*curve.curve);
}
