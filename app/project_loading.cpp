/*
 * Loads the global context and then every project at start-up. fx_setup_ctx walks ProjectList and
 * presents the loading screen before each project. loadProject makes each project current, then
 * reads its resources, its graph (or builds the default one) and its timeline, always from the
 * project's own folder or its latest backup. A quit request, or a timeline read that stops, ends
 * the walk and marks every project not yet loaded so its files are kept. The loader picture's
 * framebuffer and texture are made once and kept in file-level pointers for PresentLoadingScreen.
 */
#include "app/project_loading.h"

#include "app/args.h"
#include "app/backup.h"
#include "app/seams.h"
#include "app/sequencer_file.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "engine/api/framebuffer.h"
#include "engine/api/gpu_memory.h"
#include "engine/api/image.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/graph_manager.h"
#include "graph/held_files.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/sceneplayer.h"
#include "scene/camera.h"
#include "scene/global_resources.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/scene.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <memory>
#include <vector>

using namespace gl;

namespace {

// Type ids looked up through ComponentTypeInfoFor for the default graph.
constexpr int32_t kVoxelizerTypeId = 5;
constexpr int32_t kRaytracerTypeId = 4;

GFXAPI::Framebuffer* g_loaderFramebuffer = nullptr;
GFXAPI::Texture* g_loaderTexture = nullptr;

void swapAndPoll()
{
    // GL error flags are cleared before and after the swap, so none raised around it reach a later
    // glGetError.
    glGetError();
    if (appWindow.window) {
        glfwSwapBuffers(appWindow.window);
        glfwPollEvents();
    }
    glGetError();
}

void createLoader()
{
    // Made only once; the framebuffer is still made, with a null texture, when the picture fails
    // to load.
    if (g_loaderFramebuffer)
        return;
    g_loaderTexture = GFXAPI::txtLoad("quorlin/A0_QVX_Loader.png");
    if (g_loaderTexture) {
        g_loaderTexture->name = "Loader";
        GFXAPI::txtUpload(g_loaderTexture);
        // The pixels are freed once uploaded: only the GPU copy is kept.
        for (GFXAPI::Image* image : g_loaderTexture->images)
            GFXAPI::imgFreePixels(image);
    }
    g_loaderFramebuffer = GFXAPI::fbCreate("Loader");
    GFXAPI::fbAttachTexture(g_loaderFramebuffer, 2, g_loaderTexture);
    GFXAPI::fbApplyAttachments(g_loaderFramebuffer);
}

// Storages do not own the objects they list; these live as long as the projects.
Object* newNullObject()
{
    // Allocated and never freed, so the objects outlive every storage listing them, even at exit.
    static std::vector<std::unique_ptr<Object>>& objects = *new std::vector<std::unique_ptr<Object>>;
    objects.push_back(std::make_unique<Object>());
    return objects.back().get();
}

EngineComponent* createByType(int32_t typeId, const std::string& name)
{
    // A type without a factory gives null, which callers skip.
    ComponentFactory factory = ComponentTypeInfoFor(typeId).factory;
    return factory ? factory(name) : nullptr;
}

void loadProject(Project* project, bool fromBackup)
{
    // Made current first: the loads below fill the current storage and component list.
    MakeProjectCurrent(project);
    GFXAPI::GpuMemoryOwnerScope owner(project);
    // `path` points at the backup folder while reading and is restored on every return.
    const std::string ownPath = project->path;
    if (fromBackup) {
        project->path = ProjectBackupManager::FindLatestBackup(project);
        LOG_INFO_AT("fx_setup_ctx", "Loading project from backup: %s", project->path.c_str());
    }
    // Resources come from the folder being read; gradients always come from the global project's
    // folder.
    bool read = ResourceManagerStorage::LoadJson(fmt::format("{0}/resources.json", project->path));
    ResourceManagerStorage::LoadGradientsJson(fmt::format("{0}/resources.json", GlobalProject->path));
    ResourceManagerStorage::AddObject(CurrentStorage, "global/null_object", newNullObject());
    const std::string graphPath = fmt::format("{0}/graph.json", project->path);
    bool graphHeld = false;
    // A graph that cannot be read makes the load count as failed, and the default graph takes its
    // place.
    if (!GraphManager::Load(graphPath)) {
        read = false;
        graphHeld = heldFileIsHeld(dataJoinPath(graphPath));
        BuildDefaultGraph(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    }
    const std::string timelinePath = fmt::format("{0}/sequencer.json", project->path);
    const bool timelineRead = SequencerManager::Load(timelinePath);
    // A stopped timeline read marks the project not loaded and creates no folder; fx_setup_ctx
    // then ends the walk.
    if (SequencerManager::LoadStopped()) {
        project->notLoaded = true;
        project->path = ownPath;
        return;
    }
    // Its keyframes belong to the components of the graph that could not be read.
    if (timelineRead && graphHeld)
        heldFileKeep(timelinePath, fmt::format("<{0}> could not be read", dataJoinPath(graphPath)));
    // True only when resources, graph and timeline were all read.
    read = timelineRead && read;
    // What a backup could not give back is not the user's work: the project's
    // own files must not be replaced by it.
    if (!read && project->path != ownPath) {
        project->keepFiles = true;
        LOG_ERROR_AT("fx_setup_ctx", "Backup <%s> could not be read: <%s> is kept as it is and not saved",
                     project->path.c_str(), ownPath.c_str());
    }
    project->path = ownPath;
    CreateProjectFolder(project);
}

}  // namespace

void BuildDefaultGraph(uint32_t renderWidth, uint32_t renderHeight)
{
    // These delete the scene and camera if the scene player cannot be made.
    std::unique_ptr<Scene> scene(sceneCreate());
    std::unique_ptr<Camera> camera(entCreateDefaultCamera(90.0f));
    // A 1920 by 1080 render gives an aspect of about 1.78.
    camera->aspect = float(renderWidth) / float(renderHeight);
    camera->farPlane = 500.0f;
    camera->nearPlane = 0.1f;
    camera->position.z = -100.0f;
    scene->cameras.push_back(camera.get());
    scene->currentCamera = camera.get();

    // The scene player owns the scene and its camera from here on.
    if (EngineComponent* player = sceneplayerfx::createWithScene("Sceneplayer", scene.get())) {
        scene.release();
        camera.release();
        CurrentComponents->push_back(player);
    }
    if (EngineComponent* voxelizer = createByType(kVoxelizerTypeId, "Voxelizer"))
        CurrentComponents->push_back(voxelizer);
    if (EngineComponent* raytracer = createByType(kRaytracerTypeId, "Raytracer"))
        CurrentComponents->push_back(raytracer);
}

GlobalDemoContext setup_global_ctx(uint32_t width, uint32_t height)
{
    GlobalDemoContext context{width, height};
    materialsInit();
    // Materials are saved through a shutdown callback.
    RegisterShutdownCallback([] { materialsSaveJson(); });

    if (CurrentProject)
        CvarTreeLoad(fmt::format("{0}/variables.json", CurrentProject->path));

    GLint window = 0;
    // Whatever framebuffer is bound for drawing now is recorded as the window's;
    // PresentLoadingScreen binds it.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
    GFXAPI::fbWindowFramebuffer = GLuint(window);
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);

    CvarTreePushBranch("globals");
    CvarTreePopBranch();
    return context;
}

GlobalDemoContext fx_setup_ctx(uint32_t width, uint32_t height)
{
    GlobalDemoContext context{width, height};
    ScopedTimer timer("ProjectLoading");
    swapAndPoll();

    const bool fromBackup = ArgPresent("-load_backup");
    // Restored after the walk, since loadProject makes each project current in turn.
    Project* remembered = CurrentProject;
    createLoader();

    const size_t count = ProjectList.size();
    // A quit ends start-up between two projects, or while a timeline file is
    // read; the projects not loaded keep their files as they are.
    auto stop = [count](size_t loaded) {
        for (size_t rest = loaded; rest < count; ++rest)
            ProjectList[rest]->notLoaded = true;
        LOG_INFO_AT("fx_setup_ctx", "Closing during loading: %zu of %zu projects loaded, the others are not saved",
                    loaded, count);
    };
    for (size_t n = 0; n < count; ++n) {
        if (PollQuitRequestWhileBusy()) {
            stop(n);
            break;
        }
        // The fraction before each load: with 4 projects it runs 0, 0.25, 0.5, 0.75 and reaches 1
        // only in no call here.
        PresentLoadingScreen(float(n) / float(count));
        loadProject(ProjectList[n], fromBackup);
        if (ProjectList[n]->notLoaded) {
            stop(n);
            break;
        }
    }

    glDisable(GL_SCISSOR_TEST);
    // Registered after the walk, also when loading stopped.
    RegisterShutdownCallback(SaveSequencerCallback);
    MakeProjectCurrent(remembered);
    return context;
}

void PresentLoadingScreen(float progress)
{
    const float width = float(GFXAPI::kRenderWidth);
    const GLint height = GFXAPI::kRenderHeight;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GFXAPI::fbWindowFramebuffer);
    // Without the picture there is nothing complete to read from.
    if (g_loaderFramebuffer && g_loaderTexture) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g_loaderFramebuffer->glName);
        // Source rows run from `height` down to 0, so the picture is flipped vertically while
        // copied at render size.
        glBlitFramebuffer(0, height, GLint(width), 0, 0, 0, GLint(width), height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    glEnable(GL_SCISSOR_TEST);
    // A white strip 40 pixels tall starting at y = 50. Black then covers the unfilled part, inset
    // 10 pixels at the sides and 5 at top and bottom. For width 1920 and progress 0.5, inner is
    // 1900 and the black starts at x = 960 with width 950.
    glScissor(0, 50, GLsizei(width), 40);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float inner = width - 20.0f;
    glScissor(GLint(inner * progress + 10.0f), 55, GLsizei(inner - inner * progress), 30);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The prewarm renders frames behind this screen: they must draw what the
    // loop's frames draw, not only the strip.
    glDisable(GL_SCISSOR_TEST);

    // The read binding is reset before the swap.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    swapAndPoll();
}
