#include "app/seams.h"

#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "app/shutdown.h"
#include "renderer/deferred.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

// ---- Renderer ----

void deferredInit() {}

GBufferSet* deferredCreateTargets()
{
    // Attachment-less at the render size until the renderer brings its targets,
    // so that a frame can begin on them.
    auto* set = new GBufferSet{};
    set->deferredDeep = GFXAPI::fbCreate("deferred_deep");
    set->deferredDeepShadow = GFXAPI::fbCreate("deferred_deep_shadow");
    for (GFXAPI::Framebuffer* framebuffer : {set->deferredDeep, set->deferredDeepShadow}) {
        framebuffer->width = GFXAPI::kRenderWidth;
        framebuffer->height = GFXAPI::kRenderHeight;
    }
    return set;
}

EngineComponent* sceneplayerfx::createWithScene(const std::string&, Scene*)
{
    return nullptr;
}

// ---- Editor ----

std::vector<std::string> DroppedFiles;

void ui_init(GLFWwindow*)
{
    RegisterShutdownCallback(ui_save_cvar_status);
    RegisterShutdownCallback(save_project_callback);
}

void ui_frame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void ui_save_cvar_status() {}

void save_project_callback()
{
    GraphManager::Save(dataJoinPath(fmt::format("{0}/graph.json", CurrentProject->path)));
    ResourceManagerStorage::SaveJson(dataJoinPath(fmt::format("{0}/resources.json", CurrentProject->path)));
    ResourceManagerStorage::SaveGradientsJson(dataJoinPath(fmt::format("{0}/resources.json", GlobalProject->path)));
}
