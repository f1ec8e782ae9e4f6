#include "app/seams.h"

#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "app/shutdown.h"
#include "renderer/deferred.h"
#include "scene/entity.h"

#include <fmt/format.h>
#include <cmath>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

// ---- Renderer ----

void deferredInit() {}

void indirectBuildersInit() {}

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

// ---- Scene layer ----

void materialsInit() {}

void materialsSaveJson() {}

Scene* sceneCreate()
{
    return new Scene{};
}

Object* sceneCreateEmptyObject()
{
    return nullptr;
}

Camera* entCreateDefaultCamera(float fieldOfView)
{
    auto* camera = new Camera();
    camera->name = "Camera::Default";
    camera->fov = fieldOfView;
    camera->farPlane = 1000.0f;
    return camera;
}

void vecRotateAroundAxis(Vec3& v, const Vec3& k, float degrees)
{
    const float radians = degrees * 3.14159265358979f / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float dot = k.x * v.x + k.y * v.y + k.z * v.z;
    const Vec3 cross = {k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    v = {v.x * c + cross.x * s + k.x * dot * (1.0f - c), v.y * c + cross.y * s + k.y * dot * (1.0f - c),
         v.z * c + cross.z * s + k.z * dot * (1.0f - c)};
}

CameraController::CameraController()
{
    sensitivity.value[0] = 1.0f;
    direction.value[2] = 1.0f;
    up.value[1] = 1.0f;
    detached.value[0] = 1.0f;
}

void CameraController::Move(Vec3& v)
{
    const float* u = up.value;
    const float* d = direction.value;
    const Vec3 right = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
    const float s = sensitivity.value[0];
    const Vec3 w = {v.x * s, v.y * s, v.z * s};
    v = {right.x * w.x + u[0] * w.y + d[0] * w.z, right.y * w.x + u[1] * w.y + d[1] * w.z,
         right.z * w.x + u[2] * w.y + d[2] * w.z};
    detached.value[0] = 1.0f;
    position.value[0] += v.x;
    position.value[1] += v.y;
    position.value[2] += v.z;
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
