// glTF import and GPU skinning.
//
// 1. Import of a generated ~100k-triangle .glb: parsing with its buffers and
//    building the mesh object (best of several rounds), in ms and in MB/s of
//    buffer data. Target: at least 50 MB/s.
// 2. Skinning of a 100k-vertex mesh with 64 joints, per frame, against a
//    compute pass that only copies the same vertex data (processor time of
//    all threads around glFinish, the two interleaved, medians of each; run
//    under Xvfb without a display). Target: within 2 x the copy.
// 3. A chain of 20,000, 40,000 and 1,000,000 nodes, each the only child of
//    the one before: the node import against the parse of the same file
//    (processor time). The import must grow with the node count, as the
//    parse does.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_timing.h"
#include "bench/support/bench_work.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/skinning.h"
#include "scene/geometry.h"
#include "scene/gltf.h"
#include "scene/gltf_import.h"
#include "scene/object.h"

#include "gltf_writer.h"

#include <glbinding/gl/gl.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

using namespace gl;

namespace {

// Rounds of the import, of which only the fastest is reported; the skinning comparison asks
// benchRounds for three times as many, 15.
constexpr int kRounds = 5;

// Compute shader for the floor of the skinning comparison: each invocation v below vertex_count
// copies three floats of position and three of normal from the two Copy buffers into VTXCoords and
// VTXNormals, touching the same vertex data with no joint work. Its Copy block names are the names
// skinnedGrid gives its custom attributes, and invocations of the last group past the count return
// at once.
constexpr const char* kCopyShader = R"(#version 460
layout(local_size_x = 32) in;
layout(std430) readonly buffer TransformParamsBuffer { uint vertex_count; } params;
layout(std430) readonly buffer VTXCoordsCopy { float data[]; } bind_coords;
layout(std430) readonly buffer VTXNormalsCopy { float data[]; } bind_normals;
layout(std430) buffer VTXCoords { float data[]; } coords;
layout(std430) buffer VTXNormals { float data[]; } normals;
void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= params.vertex_count)
        return;
    for (uint c = 0u; c < 3u; ++c) {
        coords.data[3u * v + c] = bind_coords.data[3u * v + c];
        normals.data[3u * v + c] = bind_normals.data[3u * v + c];
    }
}
)";

void benchImport(const std::string& folder)
{
    // The model is generated in memory; only the size of grid.bin enters the MB/s figure, so the
    // JSON and the GLB framing do not count towards the throughput.
    gltfw::Writer grid = gltfw::gridScene(100000);
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before any round reads it back.
        std::ofstream(folder + "grid.glb", std::ios::binary) << grid.glb();
    }
    // Relative names such as grid.glb are looked up under the data base path, so it has to point
    // at the work folder before the first parse.
    dataSetBasePath(folder);
    double best = 1e30;
    uint32_t triangles = 0;
    // Each round parses and builds afresh, and only the minimum is kept, so one slow round does
    // not move the figure.
    for (int round = 0; round < kRounds; ++round) {
        const double start = benchWallMs();
        tinygltf::Model model;
        // A failed parse ends this part without printing anything.
        if (!gltfParseFile("grid.glb", model))
            return;
        // Object building is timed together with the parse, as one import.
        std::map<int, Object*> objects = cgltf_load_objects("grid.glb", model, {0});
        best = std::min(best, benchWallMs() - start);
        // The triangle count of the first slot of object 0 is used only in the printed line.
        triangles = objects[0]->geometry->slots[0]->triangleCount;
    }
    // Example: 12 MB of buffers imported in 240 ms gives 12 / 0.24 = 50 MB/s, just meeting the
    // target.
    const double megabytes = double(grid.bin.size()) / 1e6;
    std::printf("glTF import: %u triangles, %.1f MB of buffers: %.1f ms, %.0f MB/s (target 50 MB/s)\n", triangles,
                megabytes, best, megabytes / (best / 1000.0));
}

void benchNodeChain(const std::string& folder)
{
    dataSetBasePath(folder);
    // Doubling from 20,000 to 40,000 nodes and then going to a million shows whether the import
    // keeps the same ratio to the parse as the count grows.
    for (int count : {20000, 40000, 1000000}) {
        std::string text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)";
        for (int i = 0; i < count; ++i) {
            // For a count of 3 the nodes read [{"children":[1]},{"children":[2]},{}]: each node
            // names the next as its only child, so scene 0, whose one node is 0, heads a chain
            // count deep.
            text += i + 1 < count ? "{\"children\":[" + std::to_string(i + 1) + "]}," : std::string("{}");
        }
        text += "]}";
        std::ofstream(folder + "chain.gltf", std::ios::binary) << text;
        // Processor time, with the parse and the import timed apart, so the printed ratio is
        // import over parse.
        const double parseStart = benchProcessMs();
        tinygltf::Model model;
        // A failed parse also skips the remaining, larger chains.
        if (!gltfParseFile("chain.gltf", model))
            return;
        const double parse = benchProcessMs() - parseStart;
        const double importStart = benchProcessMs();
        GltfScene scene;
        gltfImportNodes(model, scene);
        const double import = benchProcessMs() - importStart;
        // The root count is printed as a check that the import found the chain's single root.
        std::printf("node chain of %d: parse %.0f ms, node import %.0f ms (%.2f x the parse), %zu root\n", count,
                    parse, import, import / parse, scene.roots.size());
    }
}

// A 100k-vertex strip on a chain of 64 joints, one animated.
Object* skinnedGrid(GltfScene& scene)
{
    const uint32_t vertices = 100000;
    // The two custom three-float attributes hold the bind positions and normals; the coords and
    // normals pointers below write these, which the copy shader reads.
    Geometry* g = geomCreate(vertices, 1,
                             {geomAttrNormals, geomAttrCoords, geomAttrBonesWeights,
                              {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXCoordsCopy"},
                              {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXNormalsCopy"}});
    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXCoordsCopy"));
    auto* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXNormalsCopy"));
    auto* bones = reinterpret_cast<uint16_t*>(geomFindAttributeBuffer(g, "VTXBonesWeights"));
    // Vertices form rows of 100: v = 12345 sits at x = 45, y = 123 × 0.064 = 7.872, with normal
    // (0, 0, 1).
    for (uint32_t v = 0; v < vertices; ++v) {
        coords[3 * v] = float(v % 100);
        coords[3 * v + 1] = float(v / 100) * 0.064f;
        normals[3 * v + 2] = 1.0f;
        // v / 1563 is capped at 62 so that joint + 1 is at most 63, the last of the 64 joints; v =
        // 99,999 gives 63, which becomes 62.
        const uint16_t joint = uint16_t(std::min<uint32_t>(v / 1563, 62));
        // Eight uint16_t per vertex, the memcpy stride, laid out as joint, weight pairs; the two
        // used weights add up to 65535 and the other pairs are zero.
        const uint16_t pairs[8] = {joint, 40000, uint16_t(joint + 1), 25535, 0, 0, 0, 0};
        std::memcpy(bones + 8 * size_t(v), pairs, sizeof pairs);
    }
    auto* skin = new GltfSkin;
    GltfNode* parent = nullptr;
    // Joint j is the only child of joint j − 1 and joint 0 is the scene's root; each is appended
    // to scene.nodes and to the skin's joints in the same order, so index j names the same joint
    // in both.
    for (int j = 0; j < 64; ++j) {
        auto* node = new GltfNode;
        node->translation[1] = j == 0 ? 0.0f : 0.1f;
        // local and restLocal start as the same matrix composed from the node's translation,
        // rotation and scale.
        node->local = node->restLocal = gltfComposeTRS(node->translation, node->rotation, node->scale);
        node->parent = parent;
        if (parent)
            parent->children.push_back(node);
        else
            scene.roots.push_back(node);
        scene.nodes.push_back(node);
        skin->joints.push_back(node);
        Matrix inverse = Matrix::Identity();
        // Entry 7 of joint j's inverse bind matrix is −0.1 j, the sum of the 0.1 steps in
        // translation[1] from the root down to joint j.
        inverse.m[7] = -0.1f * float(j);
        skin->inverseBindMatrices.push_back(inverse);
        parent = node;
    }
    auto* animation = new GltfAnimation;
    GltfChannel channel;
    // A single rotation channel on joint 1 with two keys, (0, 0, 0, 1) at time 0 and (0, 0, 0.38,
    // 0.92) at time 1; targets records the animated node.
    channel.node = scene.nodes[1];
    channel.path = GLTF_ROTATION;
    channel.components = 4;
    channel.times = {0.0f, 1.0f};
    channel.values = {0, 0, 0, 1, 0, 0, 0.38f, 0.92f};
    animation->channels.push_back(channel);
    animation->targets.insert(scene.nodes[1]);
    animation->duration = 1.0f;
    scene.skins.push_back(skin);
    scene.animations.push_back(animation);
    // The object keeps a pointer to the caller's scene, so the scene must outlive it.
    auto* object = new Object;
    object->geometry = g;
    object->gltfScene = &scene;
    geomUpload(g);
    return object;
}

void benchSkinning(const std::string& folder)
{
    // Without a GL context this part is skipped and main still returns 0.
    if (!benchOpenGL("gltf_bench"))
        return;
    GltfScene scene;
    Object* object = skinnedGrid(scene);
    {
        std::ofstream(folder + "copy.comp") << kCopyShader;
    }
    // The base path points at the work folder only while the copy shader is built and then goes
    // back to its previous value.
    const std::string assets = dataGetBasePath();
    dataSetBasePath(folder);
    ShaderProgram* copy = shaderBuildProgramComputeFromFile("copy.comp", ShaderDefines{});
    dataSetBasePath(assets);
    // Frames per timed pass; the printed per-frame figures divide the processor times by it.
    constexpr int kFrames = 20;

    // kFrames frames, glFinish after the last.
    const auto frames = [&](const std::function<void(int)>& frame) {
        // The returned closure holds its own copy of the frame function and runs kFrames frames,
        // each advancing the GPU pools first and ending with a barrier over all memory.
        return [=] {
            for (int f = 0; f < kFrames; ++f) {
                GFXAPI::gpuPoolsAdvanceFrame();
                frame(f);
                glMemoryBarrier(GL_ALL_BARRIER_BITS);
            }
        };
    };
    // Frame f skins at time 5 f, so the 20 frames use times 0, 5, …, 95.
    const std::function<void(int)> skinFrame = [&](int f) { geomApplySkinning(object, float(f) * 5.0f); };
    const std::function<void(int)> copyFrame = [&](int) {
        // When the shader failed to build, the copy pass does no GPU work.
        if (!copy || copy->error)
            return;
        glUseProgram(GLuint(copy->glProgram));
        currentShaderProgram = copy;
        const uint32_t count = object->geometry->vertexCount;
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *object->geometry);
        // The vertex count goes in as inline data for the shader's TransformParamsBuffer block.
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &count, 16);
        GFXAPI::bindUniformBlocks(copy, bindings);
        glDispatchCompute(skinWorkGroups(count), 1, 1);
    };
    const int rounds = benchRounds(3 * kRounds);
    // The copy pass is the floor and the skinning pass the one judged, the two run in alternation.
    const BenchRatio ratio = benchInterleave(frames(copyFrame), frames(skinFrame), rounds);
    std::printf("skinning: %u vertices, 64 joints, per frame (medians of %d interleaved rounds, processor time of all "
                "threads):\n",
                object->geometry->vertexCount, rounds);
    // Per-frame processor times, skinning against the copy, with 2.0 as the allowed ratio.
    benchPrintRatio("skinning", ratio.pass.processor / kFrames, ratio.floor.processor / kFrames,
                    "compute copy of the same vertices", 2.0);
}

}  // namespace

int main()
{
    const std::string& folder = benchWorkFolder();
    logSetConsole(false);
    // A current project exists before any part runs; each part then sets the data base path it
    // needs.
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    benchImport(folder);
    benchNodeChain(folder);
    benchSkinning(folder);
    return 0;
}
