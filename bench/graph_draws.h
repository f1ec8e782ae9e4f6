#pragma once
// What the benchmarks that draw a graph's components into the G-buffer
// share: a root that pulls components in every frame, one frame's Deferred
// items, the G-buffer draw and clear around them, and the check that a lean
// floor covered the same pixels as the pass it judges.

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/render_list.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/material_table.h"
#include "scene/camera.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <vector>

// A node without a transform of its own that takes children and is always evaluated.
class BenchRoot : public EngineComponent {
public:
    BenchRoot() : EngineComponent(0, "root"), m_tree("root", nullptr) { AddChildPin(); }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override
    {
        *position = *rotation = *scale = nullptr;
        return true;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }

private:
    CvarTreeNode m_tree;
};

// A new frame of the current project's graph into `list`; its items (those
// of `only` when given) as Deferred entries seen by `camera`.
inline std::vector<RenderItemPass> benchDeferredItems(RenderList& list, const Camera& camera,
                                                      const EngineComponent* only = nullptr)
{
    ++FrameCounter;
    GFXAPI::gpuPoolsAdvanceFrame();
    materialTableReset();
    list = RenderList();
    evaluate_project_graph(list, Timestep{});
    materialTableUpload();
    std::vector<RenderItemPass> ordered;
    for (RenderItem& item : list.items) {
        if (only && item.owner != only)
            continue;
        RenderItemPass entry;
        entry.view = camera.view;
        entry.projection = camera.projection;
        entry.camera = const_cast<Camera*>(&camera);
        entry.item = &item;
        entry.pass = Renderer::Deferred;
        ordered.push_back(entry);
    }
    return ordered;
}

// The entries drawn into `set`'s G-buffer, as the frame draws them.
inline void benchDrawDeferred(GBufferSet& set, const std::vector<RenderItemPass>& ordered)
{
    if (!deferredRenderBegin(set.deferredDeepShadow))
        return;
    execute_render_item_passes(ordered, Timestep{});
    GFXAPI::fbPop();
}

inline void benchClearDeferred(GBufferSet& set)
{
    if (!deferredRenderBegin(set.deferredDeepShadow))
        return;
    deferredClearTargets();
    GFXAPI::fbPop();
}

// Prints how many pixels the pass's depth covers and how many of them the floor's covers too.
inline void benchPrintCoverage(gl::GLuint passDepth, gl::GLuint floorDepth, int width, int height)
{
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<float> pass(pixels), floor(pixels);
    gl::glGetTextureImage(passDepth, 0, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, gl::GLsizei(pixels * sizeof(float)),
                          pass.data());
    gl::glGetTextureImage(floorDepth, 0, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, gl::GLsizei(pixels * sizeof(float)),
                          floor.data());
    size_t covered = 0, both = 0;
    for (size_t i = 0; i < pixels; ++i) {
        covered += pass[i] < 1.0f ? 1 : 0;
        both += pass[i] < 1.0f && floor[i] < 1.0f ? 1 : 0;
    }
    std::printf("  the pass covers %zu pixels; the floor covers %.1f %% of them\n", covered,
                covered ? 100.0 * double(both) / double(covered) : 0.0);
}
