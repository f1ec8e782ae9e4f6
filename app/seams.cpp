/*
 * Minimal editor entry points. Initialisation registers the two shutdown callbacks, and the frame
 * step starts the OpenGL, GLFW and UI library frames in that order. The save callback writes the
 * current project's graph and resources and the global project's gradients, each to a path joined
 * onto the data folder.
 */
#include "app/seams.h"

#include "engine/data.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "app/shutdown.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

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
    // Both CurrentProject and GlobalProject are dereferenced without a check, so they must be set
    // when this shutdown callback runs. The resources and the gradients both go to a file named
    // resources.json, each in a different project folder.
    GraphManager::Save(dataJoinPath(fmt::format("{0}/graph.json", CurrentProject->path)));
    ResourceManagerStorage::SaveJson(dataJoinPath(fmt::format("{0}/resources.json", CurrentProject->path)));
    ResourceManagerStorage::SaveGradientsJson(dataJoinPath(fmt::format("{0}/resources.json", GlobalProject->path)));
}
