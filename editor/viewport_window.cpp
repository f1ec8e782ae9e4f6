#include "editor/viewport_window.h"

#include "app/window.h"
#include "editor/ui.h"
#include "engine/api/texture.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/view_settings.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"

#include <glbinding/gl/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

// The combos edit the settings in place.
static_assert(std::is_same_v<int32_t, int>);

const char* const kViewportBBoxModeNames[kViewportBBoxModeCount] = {"None", "All", "Selected"};
const char* const kViewportMainViewNames[kViewportMainViewCount] = {
    "Composite",   "Albedo",   "Normals", "Roughness", "Lighting",      "VXLighting",     "Lighting + VXLighting",
    "VXOcclusion", "Material", "RTMask",  "Raytrace",  "Raytrace Transparency", "Volumetric Fog", "Particles",
    "Component Tags",
};

namespace {

constexpr float kWindowWidth = 1280.0f;
constexpr float kWindowHeight = 720.0f;
constexpr float kComboWidth = 100.0f;
constexpr int kMainViewPopupItems = 20;
constexpr float kToolbarGap = 150.0f;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Below this the pitch is not +-90 degrees and yaw and roll can be told apart.
constexpr float kGimbalLimit = 0.99999f;

// Render targets keep their bottom row first: shown upright.
const ImVec2 kUvTopLeft(0.0f, 1.0f);
const ImVec2 kUvBottomRight(1.0f, 0.0f);

// The camera the current project's frame was drawn with; a project that did
// not render this frame has none, and requests without a camera show no gizmo.
Camera* frameCamera()
{
    if (!CurrentProject || !CurrentProject->gbuffers)
        return nullptr;
    return &CurrentProject->gbuffers->camera;
}

// ---- Toolbar ----

void drawToolbar(ViewportState& state, const ImageBuffer* shown)
{
    RendererViewSettings& settings = rendererViewSettings;
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::Checkbox("Debug", &settings.debug)) {
        if (settings.debug)
            gl::glEnable(gl::GL_DEBUG_OUTPUT);
        else
            gl::glDisable(gl::GL_DEBUG_OUTPUT);
    }
    ImGui::SameLine();
    ImGui::Text("Qualifier:%d Ctrl:%d", io.KeyAlt ? 1 : 0, io.KeyCtrl ? 1 : 0);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kComboWidth);
    ImGui::Combo("BBox", &settings.bboxMode, kViewportBBoxModeNames, kViewportBBoxModeCount);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kComboWidth);
    ImGui::Combo("Main", &settings.mainView, kViewportMainViewNames, kViewportMainViewCount, kMainViewPopupItems);
    ImGui::SameLine();
    ImGui::Checkbox("Transform World Space", &state.worldSpace);
    ImGui::SameLine();
    ImGui::Dummy(ImVec2(kToolbarGap, 0.0f));
    ImGui::SameLine();
    ImGui::Text("Image Buffer:%s", shown ? shown->name.c_str() : "<None>");
}

// ---- Picture ----

// Reserves the rest of the window and draws the shown buffer's colour texture
// in it; answers where the picture is (empty without one).
ViewportRect drawPicture(const ImageBuffer* shown)
{
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ViewportRect area = {corner.x, corner.y, std::max(available.x, 0.0f), std::max(available.y, 0.0f)};
    // A press on the picture belongs to it, not to the window behind (which
    // would move).
    ImGui::InvisibleButton("##picture", ImVec2(std::max(area.width, 1.0f), std::max(area.height, 1.0f)));

    const GFXAPI::Texture* texture = shown ? shown->color : nullptr;
    if (!texture || texture->width == 0 || texture->height == 0)
        return {corner.x, corner.y, 0.0f, 0.0f};
    const ViewportRect picture = ViewportFitImage(float(texture->width), float(texture->height), area);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddCallback(DisableBlendCallback, nullptr);
    drawList->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(texture->glName)), ImVec2(picture.x, picture.y),
                       ImVec2(picture.x + picture.width, picture.y + picture.height), kUvTopLeft, kUvBottomRight);
    drawList->AddCallback(EnableBlendCallback, nullptr);
    return picture;
}

// ---- Gizmos ----

bool allFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Writes the three values and tells the owner; a value that is not finite is
// never written.
void writeParameter(EngineComponent* owner, Cvar* parameter, const Vec3& value)
{
    if (!parameter || !allFinite(value))
        return;
    parameter->value[0] = value.x;
    parameter->value[1] = value.y;
    parameter->value[2] = value.z;
    if (owner)
        owner->OnParameterChanged(parameter);
}

// The owner of the component's parameter tree, which hears of the changes.
EngineComponent* parameterOwner(EngineComponent* component)
{
    const CvarTreeNode* tree = component->GetParameterTree();
    if (!tree)
        return component;
    return tree->owner ? tree->owner : CvarTreeNode::FindOwner(tree);
}

// True when a handle of this request is being dragged.
bool manipulate(const ViewportState& state, int32_t id, const WireframeRequest& request, const ViewportRect& picture)
{
    Gizmo::SetID(id);
    EngineComponent* component = FindComponentById(id);
    if (!component)
        return false;
    Cvar* translate = nullptr;
    Cvar* rotate = nullptr;
    Cvar* scale = nullptr;
    if (!component->GetTransformHandles(&translate, &rotate, &scale))
        return false;
    const ViewportGizmoChoice choice =
        ViewportGizmoFor(translate != nullptr, rotate != nullptr, scale != nullptr, state.worldSpace);
    if (choice.operation == 0)
        return false;
    Gizmo::SetDrawList(ImGui::GetWindowDrawList());
    Gizmo::SetRect(picture.x, picture.y, picture.width, picture.height);
    const Camera* camera = request.camera ? request.camera : frameCamera();
    if (!camera)
        return false;

    Matrix moved = request.transform;
    Gizmo::Manipulate(camera->view, camera->projection, choice.operation, choice.mode, moved);
    if (!Gizmo::IsUsing())
        return false;
    const TransformParts parts = ViewportDecompose(ViewportNewLocal(request.placement, request.transform, moved));
    // Only what the dragged handle changes is written: rewriting the other
    // parameters from the decomposition would let them drift.
    const uint32_t changed = Gizmo::UsingOperation();
    translate = rotate = scale = nullptr;
    component->GetTransformHandles(&translate, &rotate, &scale);
    EngineComponent* owner = parameterOwner(component);
    if (changed & Gizmo::Translate)
        writeParameter(owner, translate, parts.translation);
    if (changed & Gizmo::Rotate)
        writeParameter(owner, rotate, parts.rotation);
    if (changed & Gizmo::Scale)
        writeParameter(owner, scale, parts.scale);
    return true;
}

// True when a gizmo was used this frame.
bool drawGizmos(const ViewportState& state, const ViewportRect& picture)
{
    const WireframeRegistry& requests = wireframeEntries();
    if (requests.empty())
        return false;
    Gizmo::BeginFrame();
    bool used = false;
    for (const auto& [id, request] : requests)
        used |= manipulate(state, id, request, picture);
    return used;
}

// ---- Mouse ----

// Screen pixels truncated to integers; positions off every screen clamp.
int32_t pixel(float v)
{
    if (!(v > float(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(v < float(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// The camera button code of the first of the left and right Dear ImGui
// buttons that passes the test; -1 for neither.
template <class Test>
int32_t cameraButton(Test test, int& imguiButton)
{
    if (test(ImGuiMouseButton_Left)) {
        imguiButton = ImGuiMouseButton_Left;
        return AppMouse::Left;
    }
    if (test(ImGuiMouseButton_Right)) {
        imguiButton = ImGuiMouseButton_Right;
        return AppMouse::Right;
    }
    return -1;
}

void forwardMouse(ViewportState& state, const ViewportRect& picture)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool overPicture = mouse.x >= picture.x && mouse.y >= picture.y && mouse.x < picture.x + picture.width &&
                             mouse.y < picture.y + picture.height &&
                             ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (!overPicture && !state.mouseCaptured)
        return;
    int button = 0;
    const int32_t pressed = cameraButton([](int b) { return ImGui::IsMouseClicked(b); }, button);
    if (pressed >= 0) {
        state.mouseCaptured = true;
        if (appWindow.onMouseButton)
            appWindow.onMouseButton(pressed, AppMouse::Press, pixel(io.MouseClickedPos[button].x),
                                    pixel(io.MouseClickedPos[button].y));
    }
    const int32_t released = cameraButton([](int b) { return ImGui::IsMouseReleased(b); }, button);
    if (released >= 0) {
        state.mouseCaptured = false;
        if (!appWindow.onMouseButton)
            return;
        appWindow.onMouseButton(released, AppMouse::Release, pixel(io.MouseClickedPos[button].x),
                                pixel(io.MouseClickedPos[button].y));
    }
    if (state.mouseCaptured && appWindow.onMouseMove && ImGui::IsMousePosValid(&mouse))
        appWindow.onMouseMove(pixel(mouse.x), pixel(mouse.y));
}

}  // namespace

// ---- Window ----

ViewportState* ViewportStateCreate()
{
    static ViewportState state;
    state = ViewportState();
    return &state;
}

void DrawViewportWindow(ViewportState* state)
{
    if (!state)
        return;
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight), ImGuiCond_FirstUseEver);
    const bool visible = ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoScrollbar);
    const std::vector<ImageBuffer*> buffers = ResourceManagerStorage::GetImageBuffers();
    if (visible && !buffers.empty()) {
        ImGui::BeginGroup();
        const ImageBuffer* shown = ViewportShownBuffer(buffers);
        drawToolbar(*state, shown);
        const ViewportRect picture = drawPicture(shown);
        if (!drawGizmos(*state, picture))
            forwardMouse(*state, picture);
        ImGui::EndGroup();
    }
    // Emptied also while the window is collapsed: the next graph evaluation
    // submits afresh.
    if (!buffers.empty() && !wireframeEntries().empty())
        wireframeClear();
    ImGui::End();
}

// ---- Pieces ----

ImageBuffer* ViewportShownBuffer(const std::vector<ImageBuffer*>& buffers)
{
    for (auto it = buffers.rbegin(); it != buffers.rend(); ++it)
        if (*it && !(*it)->hidden)
            return *it;
    return nullptr;
}

ViewportRect ViewportFitImage(float width, float height, const ViewportRect& area)
{
    if (!(width > 0.0f) || !(height > 0.0f))
        return {area.x, area.y, 0.0f, 0.0f};
    ViewportRect fitted;
    fitted.width = std::min(width, width * area.height / height);
    fitted.height = std::min(height, area.height);
    fitted.x = area.x + area.width / 2.0f - fitted.width / 2.0f;
    fitted.y = area.y + area.height / 2.0f - fitted.height / 2.0f;
    return fitted;
}

ViewportGizmoChoice ViewportGizmoFor(bool translate, bool rotate, bool scale, bool worldSpace)
{
    ViewportGizmoChoice choice;
    if (translate)
        choice.operation |= Gizmo::Translate;
    if (rotate)
        choice.operation |= Gizmo::Rotate;
    if (scale && !worldSpace)
        choice.operation |= Gizmo::Scale;
    if (choice.operation & Gizmo::Scale)
        choice.mode = Gizmo::Local;
    else
        choice.mode = worldSpace ? Gizmo::World : Gizmo::Local;
    return choice;
}

Matrix ViewportNewLocal(const Matrix& local, const Matrix& world, const Matrix& moved)
{
    Matrix inverse;
    Matrix::AffineInverse(world, inverse);
    Matrix parentToMoved;
    Matrix::Multiply(moved, parentToMoved, inverse);
    Matrix result;
    Matrix::Multiply(parentToMoved, result, local);
    return result;
}

TransformParts ViewportDecompose(const Matrix& m)
{
    TransformParts parts;
    parts.translation = m.TranslationVec3();
    Matrix rotation = Matrix::Identity();
    float lengths[3];
    for (int c = 0; c < 3; ++c) {
        const Vec3 column = m.Column(c);
        lengths[c] = std::sqrt(column.x * column.x + column.y * column.y + column.z * column.z);
        // A zero column stays zero: no division by zero reaches the angles.
        const float inverse = lengths[c] > 0.0f ? 1.0f / lengths[c] : 0.0f;
        rotation.m[c] = column.x * inverse;
        rotation.m[4 + c] = column.y * inverse;
        rotation.m[8 + c] = column.z * inverse;
    }
    parts.scale = {lengths[0], lengths[1], lengths[2]};
    parts.rotation = ViewportEulerDegrees(rotation);
    return parts;
}

Vec3 ViewportEulerDegrees(const Matrix& r)
{
    const auto at = [&r](int row, int column) { return double(r.m[4 * row + column]); };
    double sine = -at(1, 2);
    if (sine > 1.0) {
        std::puts("error pos");
        sine = 1.0;
    } else if (sine < -1.0) {
        std::puts("error neg");
        sine = -1.0;
    }
    const double x = std::asin(sine);
    double y = 0.0;
    double z = 0.0;
    if (std::abs(r.m[6]) < kGimbalLimit) {
        y = std::atan2(at(0, 2), at(2, 2));
        z = std::atan2(at(1, 0), at(1, 1));
    } else {
        // Pitched straight up or down only the difference (or sum) of yaw and
        // roll shows: all of it goes to yaw.
        y = std::atan2(-at(2, 0), at(0, 0));
    }
    return {float(x * kDegreesPerRadian), float(y * kDegreesPerRadian), float(z * kDegreesPerRadian)};
}
