// "graph.json" with the program's own component classes: each made by its
// factory (GL objects included, in a context without a window), its
// parameters loaded (NaN, infinite, huge and negative values among them), the
// load's rebuild and configuration calls run, then saved again. Shader files
// are absent here: programs fail to build, as they may for a user.

#include "components/instancing/instancing_components.h"
#include "components/particles/particle_components.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "components/texture/texture_components.h"
#include "engine/api/buffer.h"
#include "fuzz_gl_context.h"
#include "fuzz_support.h"
#include "graph/component.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"

#include <memory>

namespace {

Project* freshProject()
{
    static Project* project = CreateProject("fuzz");
    for (EngineComponent* component : *project->components)
        delete component;
    project->components->clear();
    project->resources = std::make_unique<ResourceManagerStorage>();
    MakeProjectCurrent(project);
    return project;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    if (!openSurfacelessGLContext())
        std::abort();
    GFXAPI::gpuPoolsCreate();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();
    instancingComponentsRegister();
    particleComponentsRegister();
    rendererComponentsRegister();
    postComponentsRegister();
    textureComponentsRegister();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    freshProject();
    fuzzWriteProjectFile("graph.json", fuzzText(data, size));
    if (GraphManager::Load("projects/fuzz/graph.json"))
        GraphManager::Save(fuzzFolder() + "projects/fuzz/saved.json");
    freshProject();
    return 0;
}
