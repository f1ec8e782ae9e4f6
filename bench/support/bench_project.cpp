#include "bench/support/bench_project.h"

#include "app/compositor.h"
#include "app/project_loading.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"

#include <glbinding/gl/gl.h>

#include <cstdio>

namespace {

float g_time = 0.0f;

}  // namespace

bool benchLoadProject(const char* name, GlobalDemoContext* context)
{
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();
    rendererComponentsRegister();
    postComponentsRegister();
    GlobalProject = CreateProject("global");
    ResetFrameTime();
    Project* project = CreateProject(name);
    ProjectList = {project};
    MakeProjectCurrent(project);
    setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    *context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    if (!CurrentComponents || CurrentComponents->empty()) {
        std::fprintf(stderr, "the project \"%s\" did not load\n", name);
        return false;
    }
    return true;
}

void benchRenderFrame(const GlobalDemoContext& context)
{
    GFXAPI::gpuPoolsAdvanceFrame();
    {
        ProfileScope scope("RenderFrame", true);
        CompositeProjectLayers(context, g_time);
    }
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
    gl::glFinish();
    g_time += 1.0f / 60.0f;
}
