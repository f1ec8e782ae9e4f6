/*
 * A graph component that exposes a light's settings as cvars, owns a Light, and publishes it
 * through a record on its "light" output. A change of type, shadow casting or shadow-map
 * resolution makes CreateLight build a new Light. The new light takes over the old one's shadow
 * framebuffers and selection, and the old one moves to a process-wide retired list. Every other
 * change is copied over by ApplyParameters, which must run after CreateLight. Retired lights are
 * freed by lightFreeRetired once no scene player holds them; it runs after edits, on load, on
 * destruction and at the start of each Update.
 */
#include "renderer/lightcomponent.h"

#include "engine/api/texture.h"
#include "engine/matrix.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "renderer/deferred_lights.h"
#include "renderer/sceneplayer.h"
#include "renderer/wireframe.h"
#include "scene/light.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace {

constexpr const char* const kTypeNames[] = {"Point (No Shadows)", "Spot", "Directional", nullptr};
constexpr const char* const kResolutionNames[] = {"512x512",   "1024x1024", "2048x2048", "4096x4096",
                                                  "6144x6144", "8192x8192", nullptr};
constexpr const char* const kCullingNames[] = {"None", "Front", "Back (Default)", nullptr};
// Same order as kResolutionNames, so an enum index picks both the label and the size.
constexpr uint32_t kResolutions[] = {512, 1024, 2048, 4096, 6144, 8192};
constexpr double kHalfPi = 1.5707963267948966;

// Lights replaced by an edit or left by a deleted component, until no scene
// lists them.
std::vector<std::unique_ptr<Light>>& retiredLights()
{
    // Heap-allocated and never deleted, so the list outlives every component that retires into it.
    static auto* lights = new std::vector<std::unique_ptr<Light>>;
    return *lights;
}

void retire(std::unique_ptr<Light> light)
{
    if (light)
        retiredLights().push_back(std::move(light));
}

}  // namespace

uint32_t lightShadowmapResolution(float value)
{
    // The bounds 0 and 5 match the six entries of kResolutions.
    const int32_t index = CvarToInt(value, 0, 5, 0);
    return kResolutions[index];
}

// Maps the culling enum index to the light's culling code: index 0 ("None") gives 2, index 1
// ("Front") gives 0, index 2 ("Back (Default)") gives 1, and 3 or more keeps the current code.
int32_t lightCullingMode(float value, int32_t current)
{
    if (value < 1.0f)
        return 2;
    if (value < 2.0f)
        return 0;
    if (value < 3.0f)
        return 1;
    return current;
}

void lightFreeRetired()
{
    std::vector<std::unique_ptr<Light>>& retired = retiredLights();
    // i advances only past kept lights; after an erase the next light has moved into slot i.
    for (size_t i = 0; i < retired.size();) {
        Light* light = retired[i].get();
        if (sceneplayerAnySceneHolds(light)) {
            ++i;
            continue;
        }
        // The deferred renderer forgets the light before the erase destroys it.
        deferredForgetLight(light);
        retired.erase(retired.begin() + std::ptrdiff_t(i));
    }
}

void lightRetire(std::unique_ptr<Light> light)
{
    retire(std::move(light));
    // A light no scene holds is freed at once.
    lightFreeRetired();
}

size_t lightRetiredCount()
{
    return retiredLights().size();
}

EngineComponent* lightcomponent::create(const std::string& name)
{
    return new lightcomponent(name);
}

lightcomponent::lightcomponent(const std::string& name_) : EngineComponent(kTypeId, name_)
{
    // Made current before the parameters below are registered.
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_tree.get();
    // Defaults: type index 1 (Spot), resolution index 2 (2048x2048), culling index 2 (Back).
    CvarTreeRegisterEnum(&type, "type", kTypeNames, 1);
    CvarTreeRegisterEnum(&shadowmapResolution, "shadowmap resolution", kResolutionNames, 2);
    CvarTreeRegisterEnum(&culling, "culling", kCullingNames, 2);
    CvarTreeRegisterVec3(&position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&dimensions, "dimensions", {200.0f, 200.0f, 0.0f});
    CvarTreeRegisterColor(&color, "color", {1.0f, 1.0f, 1.0f, 0.0f});
    color.hasAlpha = 0;
    CvarTreeRegisterFloat(&intensity, "intensity", 100.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&roughnessModifier, "roughness modifier", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&range, "range", 200.0f, 0.0f, 800.0f);
    CvarTreeRegisterFloat(&rangeNear, "range near", 0.1f, 0.001f, 800.0f);
    CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
    CvarTreeRegisterBool(&area, "area", 0.0f);
    CvarTreeRegisterBool(&shadowcasting, "shadowcasting", 0.0f);
    CvarTreeRegisterBool(&volumetric, "volumetric", 0.0f);
    CvarTreeRegisterResource(&projectedImage, "projected image", "", PinType::Texture);
    CvarTreeRegisterFloat(&projectedImageIntensity, "projected image intensity", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterText(&excludedTags, "excluded tags", "");
    for (Cvar* keyframed : {&position, &rotation, &dimensions, &intensity, &range, &rangeNear, &fov, &shadowcasting,
                            &projectedImageIntensity})
        keyframed->keyframable = 1;

    // Starts as a point light with a 0 by 0 shadow map whatever the type; OnConfigurationLoaded
    // calls CreateLight, which builds from the configured type.
    m_light.reset(entCreateLightPoint(range.value[0], shadowcasting.GetBool(), 0, 0));
    m_record.kind = PinType::Light;
    m_record.name = fmt::format("{0}/light", name);
    m_record.object = m_light.get();
    m_tree->owner = this;
    // The output's payload is m_record, whose object tracks m_light across rebuilds.
    AddOutput("light", PinType::Light)->payload = &m_record;
    m_light->ownerComponent = this;
}

lightcomponent::~lightcomponent()
{
    // Scene players may still list the light until they gather again.
    m_light->ownerComponent = nullptr;
    // Freed only once no scene player lists it.
    retire(std::move(m_light));
    lightFreeRetired();
}

void lightcomponent::CreateLight()
{
    // Types in [1, 2) build a spot light, [2, 3) a directional one with the fixed sizes 10 and 10,
    // anything else a point light.
    const float t = type.value[0];
    const uint32_t r = lightShadowmapResolution(shadowmapResolution.value[0]);
    const bool s = shadowcasting.GetBool();
    Light* made = nullptr;
    if (t >= 1.0f && t < 2.0f)
        made = entCreateLightSpot(fov.value[0], s, r, r);
    else if (t >= 2.0f && t < 3.0f)
        made = entCreateLightDirectional(10.0f, 10.0f, s, r, r);
    else
        made = entCreateLightPoint(range.value[0], s, r, r);

    std::unique_ptr<Light> replaced = std::move(m_light);
    m_light.reset(made);
    // Framebuffers live for the process: the new light draws into the old one's.
    for (int c = 0; c < kMaxShadowCascades; ++c)
        std::swap(m_light->shadowFramebuffers[c], replaced->shadowFramebuffers[c]);
    m_light->selected = replaced->selected;
    m_light->ownerComponent = this;
    // The output record now points to the new light.
    m_record.object = m_light.get();
    replaced->ownerComponent = nullptr;
    // Not swept here; each caller runs lightFreeRetired afterwards.
    retire(std::move(replaced));
}

void lightcomponent::ApplyParameters()
{
    Light& L = *m_light;
    L.fov = fov.value[0];
    L.position = position.GetVec3();
    L.rotation = rotation.GetVec3();
    L.color[0] = color.value[0];
    L.color[1] = color.value[1];
    L.color[2] = color.value[2];
    // Alpha is always 0; the colour parameter has no alpha.
    L.color[3] = 0.0f;
    L.intensity = intensity.value[0];
    L.dimensions[0] = dimensions.value[0];
    L.dimensions[1] = dimensions.value[1];
    L.volumetric = volumetric.GetBool() ? 1 : 0;
    L.roughnessModifier = roughnessModifier.value[0];
    L.area = area.GetBool() ? 1 : 0;
    L.excludedTags = excludedTags.text;
    L.projectorIntensity = projectedImageIntensity.value[0];
    // The current code is passed so that enum values of 3 or more leave culling unchanged.
    L.culling = lightCullingMode(culling.value[0], L.culling);
    // Directional lights use an orthographic box from the dimensions instead of a field of view.
    if (L.lightType == LightType::Directional) {
        L.fov = 0.0f;
        L.orthoWidth = dimensions.value[0];
        L.orthoHeight = dimensions.value[1];
    }
    entLightSetNearFar(L, rangeNear.value[0], range.value[0]);
    auto* projector = static_cast<ResourceRecord*>(
        ResourceManagerStorage::get_by_name_type(projectedImage.text, PinType::Texture));
    // An unknown or empty name leaves no projector texture.
    L.projectorTexture = projector ? static_cast<GFXAPI::Texture*>(projector->object) : nullptr;
}

Matrix& lightcomponent::ComputeMatrix(Matrix& out) const
{
    // Only area lights are scaled by their dimensions; others use scale 1 on x and y.
    const bool scaled = area.GetBool();
    const float w = scaled ? m_light->dimensions[0] : 1.0f;
    const float h = scaled ? m_light->dimensions[1] : 1.0f;
    Matrix r;
    Matrix::FromEulerDegrees(r, rotation.value[0], rotation.value[1], rotation.value[2]);
    Matrix s = Matrix::Identity();
    s.m[0] = w;
    s.m[5] = h;
    Matrix::Multiply(s, out, r);
    // The position is written into elements 3, 7 and 11 after the multiply, replacing what the
    // product held there.
    out.m[3] = position.value[0];
    out.m[7] = position.value[1];
    out.m[11] = position.value[2];
    return out;
}

void lightcomponent::SubmitWireframe(const Matrix* matrix)
{
    const float f = m_light->farPlane;
    Vec3 corners[2];
    int32_t shape = WireframeBox;
    if (area.GetBool()) {
        corners[0] = {-0.5f, -0.5f, -0.5f};
        corners[1] = {0.5f, 0.5f, 0.5f};
    } else if (m_light->lightType == LightType::Spot) {
        // fov / 180 * halfPi is half the field of view in radians, so d = 2 f tan(fov / 2), the
        // cone's width at depth f: fov 90 and far 200 give 400, corners at plus or minus 200 from
        // depth 0 to 200.
        const float d = float(std::tan(double(m_light->fov) / 180.0 * kHalfPi) * 2.0 * double(f));
        corners[0] = {-d / 2.0f, -d / 2.0f, 0.0f};
        corners[1] = {d / 2.0f, d / 2.0f, f};
        shape = WireframeCone;
    } else if (m_light->lightType == LightType::Point) {
        // A box of side f around the light encloses the sphere.
        corners[0] = {-f / 2.0f, -f / 2.0f, -f / 2.0f};
        corners[1] = {f / 2.0f, f / 2.0f, f / 2.0f};
        shape = WireframeSphere;
    } else if (m_light->lightType == LightType::Directional) {
        const float w = dimensions.value[0];
        const float h = dimensions.value[1];
        corners[0] = {-w / 2.0f, -h / 2.0f, 0.0f};
        // Width by height of the orthographic box, reaching from the light to the far plane.
        corners[1] = {w / 2.0f, h / 2.0f, f};
    } else {
        // Other light types draw no wireframe.
        return;
    }
    Matrix placement;
    ComputeMatrix(placement);
    // Without a given matrix the component's own placement serves for both.
    wireframeSubmit(*this, nullptr, placement, matrix ? *matrix : placement, corners, shape);
}

bool lightcomponent::GetTransformHandles(Cvar** position_, Cvar** rotation_, Cvar** scale_)
{
    *position_ = &position;
    *rotation_ = &rotation;
    *scale_ = area.GetBool() ? &dimensions : nullptr;
    return true;
}

void lightcomponent::OnConfigurationLoaded()
{
    CreateLight();
    ApplyParameters();
    // Re-pointed because CreateLight has just replaced the light the record refers to.
    outputs.front()->payload = &m_record;
    lightFreeRetired();
}

void lightcomponent::OnParameterChanged(Cvar* parameter)
{
    // Only these three settings need a new Light; every change is then re-applied and reported on
    // the output.
    if (parameter == &shadowcasting || parameter == &type || parameter == &shadowmapResolution)
        CreateLight();
    ApplyParameters();
    NotifyInputChanged(outputs.front()->id);
    lightFreeRetired();
}

void lightcomponent::OnSelected(bool selected_)
{
    m_light->selected = selected_ ? 1 : 0;
}

void lightcomponent::Update(RenderList& renderList, const Timestep&)
{
    // Swept every frame so that lights freed by scene players are released promptly.
    lightFreeRetired();
    Matrix placement;
    ComputeMatrix(placement);
    // The placement is captured now, while the wireframe itself is submitted when the item runs
    // with that pass's matrix.
    renderList.items.emplace_back(
        [this](Camera*, const Matrix* matrix, Renderer::Pass, const Timestep&) { SubmitWireframe(matrix); }, this,
        placement);
}
