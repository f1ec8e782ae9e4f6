/*
 * Poses the first skin's joints on the processor and runs a compute program that skins the
 * object's geometry. skinningProgram builds that program on first use and rebuilds it after a
 * failed build. geomApplySkinning takes the program, gets matrices from skinPoseJoints and packs
 * the vertex count, joint count and matrices into a uniform block. It binds that block with the
 * geometry's buffers and dispatches one work group per kWorkGroupSize vertices.
 */
#include "renderer/skinning.h"

#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timestep.h"
#include "renderer/buffer_bindings.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/gltf.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>

using namespace gl;

namespace {

constexpr const char* kSkinningSource = "shaders/materials/geom_apply_skinning.comp";
constexpr uint32_t kWorkGroupSize = 32;
// Joints past this count are dropped from the pose and from the block.
constexpr size_t kMaxJoints = 1024;
constexpr uint32_t kHeaderBytes = 16;
// The program's uniform block: the header and 4,095 rows, the last joint's
// bottom row (never read) left out so the block fits the 64 KiB limit.
constexpr uint32_t kBlockBytes = 65536;

ShaderProgram* g_program = nullptr;
const Timestep kNoTime{};

// Built on first use; a failed build is tried again at the next call.
ShaderProgram* skinningProgram()
{
    // Releasing a failed program clears it as the current program first, so GL is not left using a
    // released program; the null pointer then sends the next line into a rebuild.
    if (g_program && g_program->error != 0) {
        glUseProgram(0);
        shaderProgramRelease(g_program);
        g_program = nullptr;
    }
    if (!g_program)
        g_program = shaderBuildProgramComputeFromFile(kSkinningSource, ShaderDefines{});
    return g_program;
}

}  // namespace

uint32_t skinWorkGroups(uint32_t vertexCount)
{
    // Ceiling division: 100 vertices give (100 + 31) / 32 = 4 groups, and 0 vertices give 0.
    return (vertexCount + kWorkGroupSize - 1) / kWorkGroupSize;
}

std::vector<Matrix> skinPoseJoints(GltfScene& scene, float time)
{
    std::vector<Matrix> skinning;
    // The result stays empty when either list is empty or the first skin is null. The caller takes
    // that as "not skinned".
    if (scene.skins.empty() || scene.animations.empty() || !scene.skins[0])
        return skinning;
    // Resetting to the rest pose keeps values that the animation does not drive from carrying over
    // from the last sampled time.
    for (GltfNode* node : scene.nodes)
        node->local = node->restLocal;
    scene_sample_animation(*scene.animations[0], time);
    for (GltfNode* root : scene.roots)
        GltfNode::UpdateWorld(root);
    const GltfSkin& skin = *scene.skins[0];
    const size_t count = std::min(skin.joints.size(), kMaxJoints);
    // Both arrays start at identity for the clamped count. A skipped joint therefore contributes
    // an identity matrix.
    scene.jointMatrices.assign(count, Matrix::Identity());
    skinning.assign(count, Matrix::Identity());
    for (size_t j = 0; j < count; ++j) {
        GltfNode* joint = skin.joints[j];
        if (!joint)
            continue;  // a joint the file did not resolve stays still
        scene.jointMatrices[j] = joint->local;
        // A skin with fewer inverse bind matrices than joints uses identity for the rest.
        const Matrix& inverseBind = j < skin.inverseBindMatrices.size() ? skin.inverseBindMatrices[j]
                                                                          : Matrix::Identity();
        Matrix::Multiply(inverseBind, joint->local, scene.jointMatrices[j]);
        // This reads joint->local after Multiply, so it picks up whatever that call leaves there.
        skinning[j] = joint->local;
    }
    return skinning;
}

void geomApplySkinning(Object* object, float time)
{
    // The program is fetched before the object checks, so a build is attempted on every call, even
    // for objects that are not skinned.
    ShaderProgram* program = skinningProgram();
    if (!object || !object->gltfScene)
        return;
    // Posing happens before the program and attribute checks, so the scene's joints update even
    // when no dispatch follows.
    std::vector<Matrix> joints = skinPoseJoints(*object->gltfScene, time);
    if (joints.empty())
        return;
    Geometry* geometry = object->geometry;
    if (!program || program->error != 0 || !geometry || !geomFindAttribute(geometry, "VTXCoordsCopy") ||
        !geomFindAttribute(geometry, "VTXBonesWeights"))
        return;
    // Dirty geometry is uploaded first, so the compute pass reads and writes current buffers.
    if (geomIsDirty(geometry))
        geomUpload(geometry);

    shaderUseWithGlobalResources(program, kNoTime);
    // A uniform block is bound whole, whatever the joint count.
    std::vector<uint8_t> block(kBlockBytes, 0);
    // The 16-byte header holds the vertex count, the joint count and two zero words; the matrices
    // follow it.
    const uint32_t header[4] = {geometry->vertexCount, uint32_t(joints.size()), 0, 0};
    std::memcpy(block.data(), header, sizeof header);
    std::memcpy(block.data() + kHeaderBytes, joints.data(),
                std::min<size_t>(joints.size() * sizeof(Matrix), kBlockBytes - kHeaderBytes));
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddGeometryInfo(bindings, *geometry);
    bufferBindingsAddInline(bindings, "TransformParamsBuffer", block.data(), uint32_t(block.size()));
    GFXAPI::bindUniformBlocks(program, bindings);
    const uint32_t groups = skinWorkGroups(geometry->vertexCount);
    // A geometry with no vertices gives zero groups and is not dispatched.
    if (groups > 0)
        glDispatchCompute(groups, 1, 1);
}
