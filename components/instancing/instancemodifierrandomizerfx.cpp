/*
 * Implements a graph component that publishes an instance modifier: GLSL declaration and apply
 * templates plus a 128-byte GPU parameter block, all carried by one ModifierInjection record on
 * the "im" output pin. The constructor registers the parameters as cvars, creates the block and
 * leaves the record without a block until SetRecordComplete runs. SetRecordComplete runs from
 * OnConfigurationLoaded and at the end of each Update. Each Update packs the cvars into the
 * block's CPU copy with FillBlock and uploads it. It also queues a wireframe sphere drawn through
 * FalloffMatrix. The block and the record are shared state that every consumer of the pin reads.
 */
#include "components/instancing/instancemodifierrandomizerfx.h"

#include "components/scene/component_block.h"
#include "components/scene/component_transform.h"
#include "components/scene/vertex_modifier.h"
#include "engine/api/buffer.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/wireframe.h"


#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace {

// The same id that instancingComponentsRegister gives this class's factory, so saved components of
// type 63 are rebuilt through create.
constexpr int32_t kTypeId = 63;
// Eight 16-byte rows, each a vec3 followed by one 4-byte value, matching the offsets 0 to 124 that
// FillBlock writes.
constexpr uint32_t kBlockSize = 128;
// Choices for "Randomization Input", ended by nullptr; the chosen index is written at offset 92 of
// the block.
constexpr const char* const kInputs[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", nullptr};

// Both templates use the {Name} placeholder, so the buffer the declaration names and the params
// the apply call passes refer to the same block; the call hands over the current instance and its
// id.
constexpr const char* kApply = "\n\n{\n\tinstance_modifier_randomizer({Name}_params, instance, id);\n}\n\n";
constexpr const char* kDeclaration =
    "\n\n#include <shaders/instance_modifiers/randomizer_inl.comp>\n\nlayout (std140, row_major) buffer "
    "{Name}\n{\n\tInstanceModifierRandomizer_Params {Name}_params;\n};\n\n";

// Each component in radians, in single precision.
Vec3 radians(const Vec3& degrees)
{
    // Example: 90 degrees times this factor gives about 1.5708.
    constexpr float k = 3.1415927f / 180.0f;
    return {degrees.x * k, degrees.y * k, degrees.z * k};
}

}  // namespace

EngineComponent* instancemodifierrandomizerfx::create(const std::string& name)
{
    return new instancemodifierrandomizerfx(name);
}

instancemodifierrandomizerfx::instancemodifierrandomizerfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    // Each register call below adds to whatever cvarTreeCurrent points at, so it must point at
    // this node before the first call and be popped after the last.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_falloffRadius, "Falloff Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterCurve(&m_falloffCurve, "Falloff Curve", vertexModifierDefaultFalloff());
    CvarTreeRegisterEnum(&m_randomizationInput, "Randomization Input", kInputs, 0);
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterBool(&m_replaceRotationScale, "Replace Rotation/Scale", 0.0f);
    CvarTreeRegisterBool(&m_replacePosition, "Replace Position", 0.0f);
    CvarTreeRegisterFloat(&m_randomness, "Randomness", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterVec3(&m_positionBase, "Position Modifier Base", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_positionRange, "Position Modifier Range", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotationBase, "Rotation Modifier Base", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotationRange, "Rotation Modifier Range", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_scaleBase, "Scale Modifier Base", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_scaleRange, "Scale Modifier Range", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterResource(&m_colorGradient, "Color Gradient", "", PinType::Gradient);
    // Only position and falloff radius can be keyframed.
    m_position.keyframable = 1;
    m_falloffRadius.keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    // A component named "R1" gets the buffer "instancemodifierrandomizerfx/R1", and the record
    // carries the same name.
    const std::string blockName = fmt::format("{0}/{1}", "instancemodifierrandomizerfx", name);
    m_block = GFXAPI::bufCreate(blockName, kBlockSize);
    m_record = ModifierInjection(blockName, "", "", m_block);
    m_record.pinType = PinType::InstanceModifier;
    OutputPin* output = AddOutput("im", PinType::InstanceModifier);
    // The pin holds a pointer to the member record, so consumers see every later change made to it
    // here.
    output->payload = &m_record;
    // Until the graph is loaded the chains splice the code but bind no block.
    m_record.parameterBlock = nullptr;
    m_record.applyTemplate = kApply;
    m_record.declarationTemplate = kDeclaration;
}

instancemodifierrandomizerfx::~instancemodifierrandomizerfx()
{
    GFXAPI::bufDestroy(m_block);
}

// Offers a position and a scale handle but no rotation handle; the scale handle edits the falloff
// radius.
bool instancemodifierrandomizerfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_falloffRadius;
    return true;
}

void instancemodifierrandomizerfx::SetRecordComplete()
{
    // Called on configuration load and after every Update, so from then on consumers get the block
    // with the templates.
    m_record.parameterBlock = m_block;
    m_record.applyTemplate = kApply;
    m_record.declarationTemplate = kDeclaration;
}

void instancemodifierrandomizerfx::OnConfigurationLoaded()
{
    SetRecordComplete();
}

Matrix instancemodifierrandomizerfx::FalloffMatrix() const
{
    // Also evaluated inside the render callback, so the drawn sphere follows the values at draw
    // time.
    Matrix f;
    f.m[0] = m_falloffRadius.value[0];
    f.m[5] = m_falloffRadius.value[1];
    f.m[10] = m_falloffRadius.value[2];
    f.m[15] = 1.0f;
    f.m[3] = m_position.value[0];
    f.m[7] = m_position.value[1];
    f.m[11] = m_position.value[2];
    return f;
}

void instancemodifierrandomizerfx::FillBlock()
{
    uint8_t* block = m_block->cpu;
    auto putVec3 = [block](size_t offset, const Vec3& v) {
        const float xyz[3] = {v.x, v.y, v.z};
        std::memcpy(block + offset, xyz, sizeof xyz);
    };
    auto putInt = [block](size_t offset, int32_t value) { std::memcpy(block + offset, &value, sizeof value); };
    // Read once and halved for the row at offset 16.
    const Vec3 radius = m_falloffRadius.GetVec3();

    // Stays -1 when no gradient name is set, when no stored record has that name, or when the
    // record holds no gradient.
    int32_t gradientRow = -1;
    if (!m_colorGradient.text.empty()) {
        ResourceHead* found = ResourceManagerStorage::get_by_name_type(m_colorGradient.text, PinType::Gradient);
        if (found && static_cast<GradientRecord*>(found)->gradient)
            gradientRow = static_cast<GradientRecord*>(found)->gradient->textureRow;
    }

    putVec3(0, m_position.GetVec3());
    putInt(12, vertexModifierCurveRow(m_falloffCurve));
    // The block holds half the "Falloff Radius": 2, 4, 6 is written as 1, 2, 3.
    putVec3(16, {radius.x * 0.5f, radius.y * 0.5f, radius.z * 0.5f});
    putInt(28, vertexModifierFlag(m_inverseFalloff));
    putVec3(32, m_positionBase.GetVec3());
    // Fills the 4 bytes after the position base with 0.
    putInt(44, 0);
    putVec3(48, m_positionRange.GetVec3());
    putInt(60, vertexModifierFlag(m_replaceRotationScale));
    // Rotations are entered in degrees and stored in radians: a base of 0, 90, 0 is written as 0,
    // about 1.5708, 0.
    putVec3(64, radians(m_rotationBase.GetVec3()));
    putInt(76, vertexModifierFlag(m_replacePosition));
    putVec3(80, radians(m_rotationRange.GetVec3()));
    // Truncated toward zero; a value past the 32-bit range as its nearest end.
    putInt(92, CvarToInt(m_randomizationInput.value[0], INT32_MIN, INT32_MAX, 0));
    putVec3(96, m_scaleBase.GetVec3());
    putInt(108, gradientRow);
    putVec3(112, m_scaleRange.GetVec3());
    // Randomness is copied as raw float bits, not converted to an int, and fills the last 4 bytes
    // up to 128.
    std::memcpy(block + 124, &m_randomness.value[0], sizeof(float));
}

void instancemodifierrandomizerfx::Update(RenderList& renderList, const Timestep&)
{
    // The block is filled before the upload so the GPU copy holds this step's values.
    FillBlock();
    componentBlockUpload(m_block, 0, kBlockSize);
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) {
            wireframeSubmit(*this, nullptr, FalloffMatrix(), *world, kEmptyWireframeBox, WireframeSphere);
        },
        FalloffMatrix());
    SetRecordComplete();
}
