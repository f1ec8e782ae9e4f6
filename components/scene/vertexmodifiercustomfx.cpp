/*
 * Registers the custom modifier's parameters and writes its 48-byte noise block on every Update.
 * The record's templates stay empty until the configuration has loaded. An edit to the program
 * text only arms a countdown. Update decrements the countdown, and when it reaches zero it
 * rebuilds the record from the current text and notifies the vm output so that hosts splice again.
 */
#include "components/scene/vertexmodifiercustomfx.h"

#include "graph/cvar_register.h"

namespace {

constexpr int32_t kTypeId = 50;
constexpr uint32_t kBlockSize = 48;
constexpr int32_t kRebuildDelay = 50;

// Update writes to this layout. The phase vec3 fills noise_phase.xyz from offset 0, and the phase
// float is its w at offset 12. noise_scale starts at 16, and scale, filled from Strength, starts
// at 32. The block is 48 bytes in total.
constexpr const char* kDeclaration =
    "\n\nstruct {Name}Params\n{\n\tvec4 noise_phase;\n\tvec3 noise_scale;\n\t// _pad0;\n\tvec3 scale;\n\t// "
    "_pad1;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params {Name}_params;\n};\n\n";

}  // namespace

EngineComponent* vertexmodifiercustomfx::create(const std::string& name)
{
    return new vertexmodifiercustomfx(name);
}

vertexmodifiercustomfx::vertexmodifiercustomfx(const std::string& name) : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_strength, "Strength", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_noiseScale, "Noise Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_noisePhase3D, "Noise Phase 3D", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_noisePhase, "Noise Phase 3D", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterText(&m_program, "program", "\n\n");
    EndParameters("vertexmodifiercustomfx", kBlockSize);
    // The templates stay empty until OnConfigurationLoaded, when the loaded program text is known.
    SetRecord(1, m_block, "", "");
}

void vertexmodifiercustomfx::RefreshRecord()
{
    m_record.stage = 1;
    m_record.parameterBlock = m_block;
    m_record.applyTemplate = m_program.text;
    m_record.declarationTemplate = kDeclaration;
}

void vertexmodifiercustomfx::OnConfigurationLoaded()
{
    RefreshRecord();
}

void vertexmodifiercustomfx::OnParameterChanged(Cvar* parameter)
{
    // The other parameters reach the shader through the block and need no rebuild. Each program
    // edit restarts the countdown at 50.
    if (parameter == &m_program)
        m_rebuildCountdown = kRebuildDelay;
}

void vertexmodifiercustomfx::Update(RenderList&, const Timestep&)
{
    const Vec3 phase = m_noisePhase3D.GetVec3();
    PutVec3(0, phase);
    PutFloat(12, m_noisePhase.value[0]);
    PutVec3(16, m_noiseScale.GetVec3());
    PutVec3(32, m_strength.GetVec3());
    Upload();

    // Zero means no rebuild is pending, so the record and the hosts are left alone.
    if (m_rebuildCountdown == 0)
        return;
    if (--m_rebuildCountdown == 0) {
        RefreshRecord();
        NotifyInputChanged(m_vmOutput->id);
    }
}
