/*
 * Publishes a set of instances placed in the voxelizer's occupied cells. The constructor registers
 * the parameters, creates the instance buffers and lends them to the "inst" output through a
 * payload. Each Update queues one render item that carries the boundary matrix, and the renderer
 * calls Generate with it in every pass. Generate always outlines the boundary in the Geometry
 * pass. It normally fills the instances there too, but it moves that work to the Deferred pass
 * when the scene player's tracer record was left by another project. Filling means a compute
 * dispatch over the tracer's colour and occupancy grids, followed by the instance modifiers.
 */
#include "components/scene/instancingvoxelizerfx.h"

#include "engine/api/binding.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "renderer/sceneplayer.h"
#include "renderer/wireframe.h"
#include "scene/global_resources.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace gl;

namespace {

// Type ids handed to GetComponentsByType: the scene players searched for a tracer record, and the
// voxelizers, at least one of which must exist for the dispatch to run.
constexpr int32_t kScenePlayerTypeId = 0;
constexpr int32_t kVoxelizerTypeId = 5;
// Capacity at construction only; every dispatch resizes the buffers to the clamped "Max
// Instances".
constexpr uint32_t kInitialInstances = 32;
// Largest group count put on x. 65,535 is the smallest per-dimension compute work-group count that
// OpenGL guarantees.
constexpr uint32_t kMaxGroupsX = 65535;

// Built by the first create and shared by every voxelizer. It is never rebuilt here, so a failed
// build keeps its error and every dispatch is skipped.
ShaderProgram* g_program = nullptr;

// The record the scene player's ray tracer made current for this frame; null
// without a scene player, without a ray tracer behind it, or when its record
// is not this frame's. The scene player is the current one when it is of
// this project, else the project's first: the one gathered last may be
// another project's, whose tracer (or none) says nothing of this frame.
RaytraceSharedState* scenePlayerTracerRecord()
{
    const std::vector<EngineComponent*> players = GetComponentsByType(kScenePlayerTypeId);
    EngineComponent* player = nullptr;
    if (std::find(players.begin(), players.end(), currentScenePlayer) != players.end())
        player = currentScenePlayer;
    else if (!players.empty())
        player = players.front();
    auto* scenePlayer = dynamic_cast<sceneplayerfx*>(player);
    auto* tracer = scenePlayer ? dynamic_cast<raytracerfx*>(scenePlayer->linkedRaytracer()) : nullptr;
    // The tracer's record is returned only when it is the record currently made shared; a tracer
    // still holding an older one gives null.
    return tracer && tracer->shared && tracer->shared == raytraceCurrentShared ? tracer->shared : nullptr;
}

}  // namespace

int32_t instancingVoxelizerResolution(float value)
{
    // Written as a negated comparison so NaN also takes this branch: 0.5, -3 and NaN all give 1.
    if (!(value >= 1.0f))
        return 1;
    // Truncated, then capped: 63.9 gives 63, and 1000 gives 512.
    return int32_t(std::min(std::trunc(value), float(kInstancingVoxelizerMaxResolution)));
}

uint32_t instancingVoxelizerMaxInstances(float value)
{
    if (!(value >= 1.0f))
        return 1;
    // The value is widened to double for instanceCountClamp, and any result below 1 is raised to
    // 1.
    return std::max<uint32_t>(instanceCountClamp(double(value)), 1);
}

EngineComponent* instancingvoxelizerfx::create(const std::string& name)
{
    // Compiled lazily on the first creation rather than at load, so the program exists before any
    // component uses it.
    if (!g_program)
        g_program = shaderBuildProgramComputeFromFile("shaders/instancing/voxelizer_instancing.comp", {});
    return new instancingvoxelizerfx(name);
}

instancingvoxelizerfx::instancingvoxelizerfx(const std::string& name_) : EngineComponent(kTypeId, name_)
{
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    // The registration calls add to cvarTreeCurrent, so it is pointed at this component's tree and
    // then restored, leaving the caller's current tree unchanged.
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = m_tree.get();
    CvarTreeRegisterBool(&sampleColor, "Sample Color", 1.0f);
    CvarTreeRegisterBool(&boundaryFromVoxelizer, "Boundary From Voxelizer", 1.0f);
    CvarTreeRegisterVec3(&boundaryPosition, "Boundary Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&boundaryDimensions, "Boundary Dimensions", {1000.0f, 1000.0f, 1000.0f});
    CvarTreeRegisterFloat(&colorLod, "Color Sampling LOD", 1.0f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&occupancyLod, "Occupancy Sampling LOD", 1.0f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&occupancyThreshold, "Occupancy Threshold", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&baseScale, "Base Scale", {0.1f, 0.1f, 0.1f});
    CvarTreeRegisterVec3(&scaleFactor, "Scale Factor", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&resolution, "Resolution", {64.0f, 64.0f, 64.0f});
    CvarTreeRegisterInt(&maxInstances, "Max Instances", 100000);
    cvarTreeCurrent = previous;
    m_tree->owner = this;

    // Owned by this component and destroyed in the destructor; the payload only borrows the
    // pointer.
    instances = instanceBuffersCreate(kInitialInstances);
    m_modifierInput = AddInput("im", {PinType::InstanceModifier}, true);
    m_payload.name = fmt::format("{0}/internal", name);
    m_payload.instances = instances;
    m_output = AddOutput("inst", PinType::Instances);
    // The payload is a member, so the output's pointer stays valid for the component's lifetime.
    m_output->payload = &m_payload;
}

instancingvoxelizerfx::~instancingvoxelizerfx()
{
    instanceBuffersDestroy(instances);
}

// Handles not offered are left as the caller set them; rotation never is.
bool instancingvoxelizerfx::GetTransformHandles(Cvar** translate, Cvar** /*rotate*/, Cvar** scale)
{
    // When the boundary comes from the voxelizer, no handle is offered, yet true is still
    // returned.
    if (boundaryFromVoxelizer.value[0] >= 0.5f)
        return true;
    if (translate)
        *translate = &boundaryPosition;
    if (scale)
        *scale = &boundaryDimensions;
    return true;
}

void instancingvoxelizerfx::OnInputChanged(int32_t pinId)
{
    // Only the modifier pin matters. After the rebuild the change is passed on through "inst" so
    // that consumers of the instances see it.
    if (!m_modifierInput || pinId != m_modifierInput->id)
        return;
    Rebuild();
    NotifyInputChanged(m_output->id);
}

Matrix instancingvoxelizerfx::BoundaryMatrix() const
{
    Matrix m = Matrix::Identity();
    for (int c = 0; c < 3; ++c) {
        // The dimensions go on the diagonal (elements 0, 5 and 10) and the position in elements 3,
        // 7 and 11. With dimensions 1000 and position x = 2, the unit box's x range of -0.5 to 0.5
        // becomes -498 to 502.
        m.m[5 * c] = boundaryDimensions.value[c];
        m.m[4 * c + 3] = boundaryPosition.value[c];
    }
    return m;
}

InstancingVoxelizerParams instancingvoxelizerfx::Params() const
{
    InstancingVoxelizerParams p{};
    p.colorLod = colorLod.value[0];
    p.occupancyLod = occupancyLod.value[0];
    p.threshold = occupancyThreshold.value[0];
    // The boolean parameter is passed to the shader as an int, 1 or 0.
    p.fromVoxelizer = boundaryFromVoxelizer.value[0] > 0.5f ? 1 : 0;
    for (int c = 0; c < 3; ++c) {
        p.resolution[c] = instancingVoxelizerResolution(resolution.value[c]);
        // The box is centred on its position: position 0 with dimensions 1000 gives a minimum of
        // -500.
        p.boundaryMin[c] = boundaryPosition.value[c] - boundaryDimensions.value[c] * 0.5f;
        p.boundaryDimensions[c] = boundaryDimensions.value[c];
        p.baseScale[c] = baseScale.value[c];
        p.scaleFactor[c] = scaleFactor.value[c];
    }
    return p;
}

void instancingvoxelizerfx::Update(RenderList& renderList, const Timestep&)
{
    renderList.items.emplace_back(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            // The matrix stored with the item arrives here as world, and the wireframe draw
            // receives it alongside a fresh BoundaryMatrix.
            Generate(camera, *matrix, int32_t(pass), timestep);
        },
        this, BoundaryMatrix());
}

void instancingvoxelizerfx::Generate(Camera* camera, const Matrix& world, int32_t pass, const Timestep& timestep)
{
    // Looked up in every pass, because the Deferred pass needs the same record the Geometry pass
    // judged.
    RaytraceSharedState* shared = scenePlayerTracerRecord();
    if (pass == Renderer::Geometry) {
        static const Vec3 kUnitBox[2] = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
        // The outline is drawn in the Geometry pass even on frames whose instance work is moved to
        // Deferred.
        wireframeSubmit(*this, camera, BoundaryMatrix(), world, kUnitBox, WireframeBox);
        // Grids and bounds another project's frame left (a project's first
        // frame): read once this frame's are made, before the Deferred draws
        // that show the instances. What draws them earlier keeps the last ones.
        m_afterVoxelization = shared && shared->leftByAnother;
        if (m_afterVoxelization)
            return;
    } else if (pass != Renderer::Deferred || !m_afterVoxelization) {
        // Any other pass, or a Deferred pass with nothing moved to it, does no instance work.
        return;
    }
    // Cleared at once, so a moved frame does its work in only one Deferred pass.
    m_afterVoxelization = false;
    const std::string group = fmt::format("Instancing:Voxelizer: {0}", name);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, group.c_str());
    // Reset before the checks, so it stays {0, 0} whenever no dispatch happens below.
    lastGroups = {0, 0};
    instanceBuffersUploadParams(instances, 0);
    // All three conditions are needed: both grids in the tracer's record and at least one
    // voxelizer in the graph. Otherwise no dispatch runs, but the modifiers below still do.
    if (shared && shared->voxelColorGrid && shared->voxelOccupancyGrid &&
        !GetComponentsByType(kVoxelizerTypeId).empty()) {
        const std::string scopeName = fmt::format("Instancing:Voxelizer:{0}", name);
        ProfileScope scope(scopeName.c_str(), false);
        const InstancingVoxelizerParams params = Params();
        // Resized before the second upload, so the uploaded parameters reflect the new capacity.
        instanceBuffersResize(instances, instancingVoxelizerMaxInstances(maxInstances.value[0]));
        instanceBuffersUploadParams(instances, 0);
        // A program with a build error skips only the dispatch; the group counts stay zero.
        if (g_program && g_program->error == 0) {
            glUseProgram(GLuint(g_program->glProgram));
            currentShaderProgram = g_program;
            shaderBindGlobalResources(g_program, timestep);
            BufferBindings bindings = bufferBindingsStandard();
            bufferBindingsAddInstances(bindings, instances);
            bufferBindingsAddTransformedLit(bindings, *shared);
            bufferBindingsAddInline(bindings, "InstancingGeneratorParamsBuffer", &params, sizeof params);
            using GFXAPI::TextureBinding;
            GFXAPI::TextureBindings textures;
            // Each grid is bound twice, under nearest and trilinear sampling, with all mip levels,
            // so the shader can pick either filter and any level of detail.
            textures["s_voxel_colors"] =
                TextureBinding::initSampledAllLevels(shared->voxelColorGrid, GFXAPI::kSamplerNearestClamp);
            textures["s_voxel_colors_filtered"] =
                TextureBinding::initSampledAllLevels(shared->voxelColorGrid, GFXAPI::kSamplerTrilinearClamp);
            textures["s_voxel_occupancy"] =
                TextureBinding::initSampledAllLevels(shared->voxelOccupancyGrid, GFXAPI::kSamplerNearestClamp);
            textures["s_voxel_occupancy_filtered"] =
                TextureBinding::initSampledAllLevels(shared->voxelOccupancyGrid, GFXAPI::kSamplerTrilinearClamp);
            GFXAPI::bindUniformBlocks(g_program, bindings);
            GFXAPI::bindTextures(g_program, textures);
            // One invocation per cell in groups of 64; past 65,535 groups the
            // rest go to y (the program numbers its group y * x-count + x).
            const uint64_t cells = uint64_t(params.resolution[0]) * uint64_t(params.resolution[1]) *
                                   uint64_t(params.resolution[2]);
            // Rounded up to whole groups of 64. At 64³ there are 262,144 cells, giving 4,096
            // groups on x with y = 1. At 512³ there are 134,217,728 cells, giving 2,097,152
            // groups, so x = 65,535 and y = 33.
            const uint64_t groups = (cells + 63) / 64;
            const uint32_t x = uint32_t(std::min<uint64_t>(groups, kMaxGroupsX));
            const uint32_t y = uint32_t((groups + x - 1) / x);
            glDispatchCompute(x, y, 1);
            // All barrier bits are set, so any later use of the instance buffers sees the shader's
            // writes.
            glMemoryBarrier(GL_ALL_BARRIER_BITS);
            lastGroups = {x, y};
        }
    }
    // Runs whether or not a dispatch happened, so the modifier chain's parameters and transform
    // are applied to the instance set every frame the work runs.
    instanceModifiersInjectParams(instanceModifierPayloads(m_modifierInput), m_chain);
    instanceModifiersInjectTransform(instances, m_chain, timestep);
    glPopDebugGroup();
}
