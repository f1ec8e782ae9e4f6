/*
 * Holds the machinery shared by particle emitters and modifiers. BeginParameters and EndParameters
 * bracket a subclass's parameter declarations. EndParameters then makes the parameter block, the
 * injection record, and the "modifier" output whose payload points at that record. Each frame, a
 * subclass's Update calls UpdateBlock, which has WriteBlock fill the CPU copy through the Put
 * helpers, uploads it and refreshes the record the container reads. Free helpers turn emission
 * rates into whole counts per frame and build region transforms.
 */
#include "components/particles/particle_node.h"

#include "components/scene/component_block.h"
#include "components/scene/component_transform.h"
#include "engine/api/buffer.h"
#include "renderer/wireframe.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace {

// Far more than any pool holds: a hostile rate cannot overflow the counter.
constexpr double kMaxPendingPerFrame = 16777216.0;

}  // namespace

ParticleNodeComponent::ParticleNodeComponent(int32_t typeId, const std::string& name, const char* className,
                                             const char* apply, const char* declaration, bool notifyAnyInput)
    : EngineComponent(typeId, name),
      m_className(className),
      m_apply(apply),
      m_declaration(declaration),
      m_notifyAnyInput(notifyAnyInput)
{
}

ParticleNodeComponent::~ParticleNodeComponent()
{
    GFXAPI::bufDestroy(m_block);
}

const uint8_t* ParticleNodeComponent::BlockBytes() const
{
    // Valid only after EndParameters has made the block.
    return m_block->cpu;
}

void ParticleNodeComponent::BeginParameters()
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
}

void ParticleNodeComponent::EndParameters(uint32_t blockSize)
{
    // Closes the branch that BeginParameters made current; the subclass's parameters must be
    // declared in between.
    CvarTreePopBranch();
    m_parameterNode->owner = this;
    m_blockSize = blockSize;
    const std::string blockName = fmt::format("{0}/{1}", m_className, name);
    m_block = GFXAPI::bufCreate(blockName, blockSize);
    // The record starts with empty templates; RefreshRecord later fills in the class's apply and
    // declaration text.
    m_record = modifierInjectionParticle(blockName, "", "", m_block);
    m_modifierOutput = AddOutput("modifier", PinType::ParticleModifier);
    // The output holds a pointer to the member record, so later RefreshRecord calls are seen
    // through it without relinking.
    m_modifierOutput->payload = &m_record;
}

void ParticleNodeComponent::RefreshRecord()
{
    m_record.parameterBlock = m_block;
    m_record.applyTemplate = m_apply;
    m_record.declarationTemplate = m_declaration;
}

void ParticleNodeComponent::OnInputChanged(int32_t pinId)
{
    // Modifiers forward only their first input's changes; with no inputs, nothing is forwarded.
    if (!m_notifyAnyInput && (allInputs.empty() || allInputs.front()->id != pinId))
        return;
    NotifyInputChanged(m_modifierOutput->id);
}

void ParticleNodeComponent::UpdateBlock(const Timestep& timestep)
{
    // The order matters: the CPU copy is complete before the whole block is uploaded, and the
    // record then names the current block and templates.
    WriteBlock(timestep);
    componentBlockUpload(m_block, 0, m_blockSize);
    RefreshRecord();
}

void ParticleNodeComponent::UploadBlockRange(size_t offset, size_t size)
{
    componentBlockUpload(m_block, offset, size);
}

void ParticleNodeComponent::PutFloat(size_t offset, float value)
{
    // Offsets are byte offsets into the CPU copy, and each value must fit within the size given to
    // EndParameters.
    std::memcpy(m_block->cpu + offset, &value, sizeof value);
}

void ParticleNodeComponent::PutInt(size_t offset, int32_t value)
{
    std::memcpy(m_block->cpu + offset, &value, sizeof value);
}

void ParticleNodeComponent::PutVec3(size_t offset, const Vec3& value)
{
    const float xyz[3] = {value.x, value.y, value.z};
    std::memcpy(m_block->cpu + offset, xyz, sizeof xyz);
}

void ParticleNodeComponent::PutVec4(size_t offset, const float (&value)[4])
{
    std::memcpy(m_block->cpu + offset, value, sizeof value);
}

void ParticleNodeComponent::PutMatrix(size_t offset, const Matrix& value)
{
    std::memcpy(m_block->cpu + offset, value.m, sizeof value.m);
}

void ParticleNodeComponent::AppendRegionGizmo(RenderList& renderList, const Cvar& position, const Cvar& radius)
{
    const Matrix region = particleTransform(position.GetVec3(), nullptr, radius.GetVec3());
    componentAppendRenderItem(
        renderList, this,
        [this, region](Camera* camera, const Matrix* world, Renderer::Pass, const Timestep&) {
            wireframeSubmit(*this, camera, region, *world, kEmptyWireframeBox, WireframeSphere);
        },
        region);
}

// ---- Shared ----

int32_t particleEmissionPending(double& carry, float delta, float rate)
{
    const double product = double(delta) * double(rate);
    // A carry that is negative, infinite or NaN starts over from zero.
    if (!std::isfinite(carry) || carry < 0.0)
        carry = 0.0;
    if (!(product > 0.0) || !std::isfinite(product))
        return 0;
    const double total = carry + product;
    // Example: carry 0.7, delta 0.016 and rate 100 give a total of 2.3, so 2 particles are emitted
    // and about 0.3 is carried. The cap stays far below INT32_MAX, so the cast at the end holds.
    const double whole = std::min(std::floor(total), kMaxPendingPerFrame);
    // Below the cap, the remainder is always under 1. When the cap clips the total, the remainder
    // is 1 or more and is dropped rather than carried.
    carry = std::min(total - whole, 1.0);
    if (carry >= 1.0)
        carry = 0.0;
    return int32_t(whole);
}

int32_t particleChoice(const Cvar& cvar)
{
    return CvarToInt(cvar.value[0], INT32_MIN, INT32_MAX, 0);
}

Matrix particleTransform(const Vec3& translation, const Vec3* rotationDegrees, const Vec3& scale)
{
    Matrix m = Matrix::Identity();
    if (rotationDegrees)
        Matrix::FromEulerDegrees(m, rotationDegrees->x, rotationDegrees->y, rotationDegrees->z);
    const float s[3] = {scale.x, scale.y, scale.z};
    // Multiplying column c by s[c] applies the scale before the rotation. For example, no rotation
    // and scale (2,3,4) leave a diagonal of 2, 3 and 4.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= s[c];
    // The translation goes into the last column of the row-major layout, at elements 3, 7 and 11.
    m.m[3] = translation.x;
    m.m[7] = translation.y;
    m.m[11] = translation.z;
    return m;
}
