/*
 * Runs the replicator as an instance generator. The parameters registered in the constructor are
 * read into ReplicatorSettings at every Update, replicator_layout sizes and fills the CPU copies
 * of the instance buffers, and the whole buffers are uploaded before the linked modifiers run.
 * When the type places nothing, the previous contents are uploaded again unchanged.
 */
#include "components/instancing/replicatorfx.h"

#include "components/instancing/replicator_layout.h"
#include "engine/api/buffer.h"
#include "engine/api/half_float.h"
#include "graph/cvar_register.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 30;
constexpr const char* const kTypes[] = {"grid", "radial", "circular", nullptr};

void uploadWhole(GFXAPI::Buffer* buffer)
{
    // Skips a buffer that has no GL name or no CPU copy; otherwise it sends the full size from
    // offset 0.
    if (buffer && buffer->glName && buffer->cpu)
        glNamedBufferSubData(buffer->glName, 0, GLsizeiptr(buffer->size), buffer->cpu);
}

}  // namespace

EngineComponent* replicatorfx::create(const std::string& name)
{
    return new replicatorfx(name);
}

replicatorfx::replicatorfx(const std::string& name) : InstanceGeneratorComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterEnum(&m_type, "type", kTypes, 0);
    CvarTreeRegisterVec3(&m_position, "instance position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_scale, "instance scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "instance rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_replicas, "replicas", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterBool(&m_exteriorOnly, "exterior only", 0.0f);
    CvarTreeRegisterFloat(&m_radius, "radius", 0.0f, -1000.0f, 1000.0f);
    EndParameters();
    // A saved count is limited before anything is allocated.
    CreateInstances(instanceCountFrom(instanceParameterInt(m_replicas.value[0])));
    NotifyOnlyFor(AddModifierInput());
    AddInstanceOutput();
}

void replicatorfx::Update(RenderList&, const Timestep& timestep)
{
    ReplicatorSettings settings;
    settings.type = m_type.value[0];
    settings.position = m_position.GetVec3();
    settings.scale = m_scale.GetVec3();
    settings.rotation = m_rotation.GetVec3();
    settings.replicas = m_replicas.GetVec3();
    settings.exteriorOnly = m_exteriorOnly.GetBool();
    settings.radius = m_radius.value[0];

    const int64_t requested = replicatorRequestedCount(settings);
    if (requested >= 0) {
        // The set is first grown to the request, as limited by instanceCountFrom, and later shrunk
        // to what was actually placed, which the capacity can cut.
        instanceBuffersResize(m_instances, instanceCountFrom(requested));
        // Never more than the set holds, whatever the arrangement asks for.
        const uint32_t room = std::min(m_instances->count, m_instances->capacity);
        const uint32_t placed = replicatorPlace(settings, reinterpret_cast<float*>(m_instances->transforms->cpu), room);
        const uint16_t one = floatToHalf(1.0f);
        const uint16_t white[4] = {one, one, one, one};
        auto* hashes = reinterpret_cast<uint32_t*>(m_instances->hashes->cpu);
        for (uint32_t i = 0; i < placed; ++i) {
            std::memcpy(m_instances->colors->cpu + size_t(i) * kInstanceColorBytes, white, sizeof white);
            hashes[i] = i;
        }
        instanceBuffersResize(m_instances, placed);
        // The parameters are uploaded with the placed count, not the requested one.
        instanceBuffersUploadParams(m_instances, int32_t(placed));
    }
    uploadWhole(m_instances->transforms);
    uploadWhole(m_instances->colors);
    uploadWhole(m_instances->hashes);
    RunModifiers(timestep);
}
