/*
 * A shadow-only capture: it owns a Light with zero colour and intensity and offers it on its
 * "light" output. Each frame it copies that light's first shadow framebuffer depth into its own
 * texture, then runs a compute shader that turns the copy into a mask. Parameter changes reach the
 * light through ApplyParameters; a change of type or resolution first replaces the light through
 * CreateLight, which also recreates both textures at the new size. Update queues a wireframe item,
 * a rigid item whose matrix is kept in m_world, and a pass function that calls ConvertToMask. All
 * instances share the compute program held in g_program.
 */
#include "components/scene/shadowmapcapturefx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/matrix.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timestep.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/lightcomponent.h"
#include "renderer/wireframe.h"
#include "scene/global_resources.h"
#include "scene/light.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>

using namespace gl;

namespace {

// The null entry ends each name list; type index 0 is a spot, 1 directional.
constexpr const char* const kTypeNames[] = {"Spot", "Directional", nullptr};
constexpr const char* const kCullingNames[] = {"None", "Front", "Back", nullptr};
constexpr double kHalfPi = 1.5707963267948966;
constexpr uint32_t kMaxResolution = 8192;

ShaderProgram* g_program = nullptr;

// Rebuilds only when there is no program or the last build set an error; a failed program is
// unbound and released before the new build.
void buildProgramIfMissing()
{
    if (g_program && g_program->error == 0)
        return;
    if (g_program) {
        glUseProgram(0);
        shaderProgramRelease(g_program);
    }
    g_program = shaderBuildProgramComputeFromFile("shaders/deferred/copy_depth_to_mask.comp", {});
}

}  // namespace

uint32_t shadowmapCaptureResolution(float value)
{
    // For example, 1024.7 gives 1024, 0 gives 1 and 10000 gives 8192.
    return uint32_t(CvarToInt(value, 1, int32_t(kMaxResolution), 1));
}

uint32_t shadowmapCaptureGroups(uint32_t side)
{
    // For example, 1024 texels give 128 groups; 1001 give 126, that is 125 full tiles and one of a
    // single texel.
    return (side + 7) / 8;
}

ShaderProgram* shadowmapCaptureProgram()
{
    return g_program;
}

EngineComponent* shadowmapcapturefx::create(const std::string& name)
{
    return new shadowmapcapturefx(name);
}

shadowmapcapturefx::shadowmapcapturefx(const std::string& name_) : EngineComponent(kTypeId, name_)
{
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_tree.get();
    // ConvertToMask skips the dispatch while this program is missing or failed.
    buildProgramIfMissing();
    CvarTreeRegisterEnum(&type, "type", kTypeNames, 0);
    CvarTreeRegisterInt(&resolution, "resolution", 1024);
    CvarTreeRegisterEnum(&culling, "culling", kCullingNames, 0);
    CvarTreeRegisterVec3(&position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&dimensions, "dimensions", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&nearPlane, "near", 0.1f, 0.0f, 800.0f);
    CvarTreeRegisterFloat(&farPlane, "far", 200.0f, 0.0f, 800.0f);
    CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
    CvarTreeRegisterText(&excludedTags, "excluded tags", "");
    for (Cvar* keyframed : {&position, &rotation, &dimensions})
        keyframed->keyframable = 1;

    // The light starts as a spot whatever "type" holds; OnConfigurationLoaded replaces it once the
    // saved type and resolution are in.
    const uint32_t r = shadowmapCaptureResolution(resolution.value[0]);
    m_light.reset(entCreateLightSpot(fov.value[0], true, r, r));
    m_light->ownerComponent = this;
    m_lightRecord.kind = PinType::Light;
    m_lightRecord.name = fmt::format("{0}/light", name);
    m_lightRecord.object = m_light.get();
    createTextures(r);
    // Named after the component, so that two captures keep apart.
    m_depthRecord =
        ResourceManagerStorage::AddTexture(CurrentStorage, fmt::format("{0}/Texture/Depth", name), m_depth);
    m_maskRecord = ResourceManagerStorage::AddTexture(CurrentStorage, fmt::format("{0}/Texture/Mask", name), m_mask);
    m_tree->owner = this;
    // Outputs are added in this order, so outputs.front() is the light pin that
    // OnConfigurationLoaded and OnParameterChanged use.
    AddOutput("light", PinType::Light)->payload = &m_lightRecord;
    AddOutput("smap", PinType::Texture)->payload = m_depthRecord;
    AddOutput("smask", PinType::Texture)->payload = m_maskRecord;
}

shadowmapcapturefx::~shadowmapcapturefx()
{
    // The records outlive the component in the project's storage.
    if (m_depthRecord)
        m_depthRecord->object = nullptr;
    if (m_maskRecord)
        m_maskRecord->object = nullptr;
    GFXAPI::txtDestroy(m_mask);
    GFXAPI::txtDestroy(m_depth);
    // Scene players may still list the light until they gather again.
    m_light->ownerComponent = nullptr;
    lightRetire(std::move(m_light));
}

void shadowmapcapturefx::createTextures(uint32_t side)
{
    // Any previous pair is destroyed first. Once the records exist they are pointed at the new
    // textures, which is what a resize through CreateLight needs. During construction the records
    // are still null here and receive the textures when they are added.
    GFXAPI::txtDestroy(m_mask);
    GFXAPI::txtDestroy(m_depth);
    m_mask = GFXAPI::txtCreate(fmt::format("{0}/light/mask", name), GFXAPI::TEXTURE_2D, side, side, GFXAPI::R8);
    m_depth = GFXAPI::txtCreate(fmt::format("{0}/light/depth", name), GFXAPI::TEXTURE_2D, side, side,
                                GFXAPI::DEPTH_COMPONENT32F);
    if (m_maskRecord)
        m_maskRecord->object = m_mask;
    if (m_depthRecord)
        m_depthRecord->object = m_depth;
}

void shadowmapcapturefx::CreateLight()
{
    const uint32_t r = shadowmapCaptureResolution(resolution.value[0]);
    const float t = type.value[0];
    // A type in [1, 2) makes a directional light of extent 10 x 10; any other value, out-of-range
    // ones included, makes a spot with the current fov.
    Light* made = (t >= 1.0f && t < 2.0f) ? entCreateLightDirectional(10.0f, 10.0f, true, r, r)
                                          : entCreateLightSpot(fov.value[0], true, r, r);
    // The old light is kept until its framebuffers and selection state have been moved to the new
    // one.
    std::unique_ptr<Light> replaced = std::move(m_light);
    m_light.reset(made);
    // Framebuffers live for the process: the new light draws into the old one's.
    for (int c = 0; c < kMaxShadowCascades; ++c)
        std::swap(m_light->shadowFramebuffers[c], replaced->shadowFramebuffers[c]);
    m_light->selected = replaced->selected;
    m_light->ownerComponent = this;
    // The record keeps its address and only its object changes, so the light pin's payload stays
    // valid.
    m_lightRecord.object = m_light.get();
    replaced->ownerComponent = nullptr;
    lightRetire(std::move(replaced));
    createTextures(r);
}

void shadowmapcapturefx::ApplyParameters()
{
    Light& L = *m_light;
    L.fov = fov.value[0];
    L.position = position.GetVec3();
    L.rotation = rotation.GetVec3();
    // Colour, intensity, volumetrics, roughness and area are zeroed on every call, so the light
    // only casts shadows.
    std::fill(std::begin(L.color), std::end(L.color), 0.0f);
    L.dimensions[0] = dimensions.value[0];
    L.dimensions[1] = dimensions.value[1];
    L.intensity = 0.0f;
    L.volumetric = 0;
    L.roughnessModifier = 0.0f;
    L.area = 0;
    L.excludedTags = excludedTags.text;
    L.culling = lightCullingMode(culling.value[0], L.culling);
    // A directional light has no field of view; its orthographic extent comes from dimensions x
    // and y instead.
    if (L.lightType == LightType::Directional) {
        L.fov = 0.0f;
        L.orthoWidth = dimensions.value[0];
        L.orthoHeight = dimensions.value[1];
    }
    entLightSetNearFar(L, nearPlane.value[0], farPlane.value[0]);
}

Matrix& shadowmapcapturefx::ComputeMatrix(Matrix& out) const
{
    Matrix s = Matrix::Identity();
    // Only spot captures (type below 1) are scaled: x and y take the frustum width at the far
    // plane, z the far distance. For example, fov 90 and far 200 give a half angle of 45 degrees,
    // tan 1, and a width of 1 * 400 = 400.
    if (type.value[0] < 1.0f) {
        const float f = m_light->farPlane;
        const double halfAngle = double(m_light->fov / 180.0f) * kHalfPi;
        const float d = float(std::tan(halfAngle) * double(f + f));
        s.m[0] = d;
        s.m[5] = d;
        s.m[10] = f;
    }
    Matrix r;
    Matrix::FromEulerDegrees(r, rotation.value[0], rotation.value[1], rotation.value[2]);
    Matrix::Multiply(s, out, r);
    out.m[3] = position.value[0];
    out.m[7] = position.value[1];
    out.m[11] = position.value[2];
    return out;
}

Matrix& shadowmapcapturefx::RigidMatrix(Matrix& out) const
{
    Matrix::FromEulerDegrees(out, rotation.value[0], rotation.value[1], rotation.value[2]);
    out.m[3] = position.value[0];
    out.m[7] = position.value[1];
    out.m[11] = position.value[2];
    return out;
}

void shadowmapcapturefx::submitWireframe(const Matrix* matrix)
{
    Vec3 corners[2] = {};
    int32_t shape = WireframeCone;
    // Directional captures draw a box over the dimensions rectangle, centred on the origin and
    // running out to the far plane. Spots pass zero corners and a cone whose size comes from the
    // placement's scale.
    if (type.value[0] >= 1.0f) {
        const float w = dimensions.value[0];
        const float h = dimensions.value[1];
        corners[0] = {-w / 2.0f, -h / 2.0f, 0.0f};
        corners[1] = {w / 2.0f, h / 2.0f, m_light->farPlane};
        shape = WireframeBox;
    }
    Matrix placement;
    ComputeMatrix(placement);
    // When the renderer passes no matrix, the placement is used for both.
    wireframeSubmit(*this, nullptr, placement, matrix ? *matrix : placement, corners, shape);
}

void shadowmapcapturefx::ConvertToMask(const Timestep& timestep)
{
    // Only the first cascade's depth is read.
    GFXAPI::Framebuffer* framebuffer = m_light->shadowFramebuffers[0];
    GFXAPI::Texture* shadow = framebuffer ? GFXAPI::fbDepthTexture(framebuffer) : nullptr;
    if (!shadow || !m_depth || !m_mask)
        return;
    // The copy keeps this frame's depth after the shadow texture goes back to
    // the cache; a shadow map of another size than ours is not taken.
    if (shadow->width != m_depth->width || shadow->height != m_depth->height ||
        GFXAPI::txtGetImageType(shadow) != GFXAPI::DEPTH_COMPONENT32F)
        return;
    // Copies level 0 of the whole image, one layer deep.
    glCopyImageSubData(shadow->glName, GL_TEXTURE_2D, 0, 0, 0, 0, m_depth->glName, GL_TEXTURE_2D, 0, 0, 0, 0,
                       GLsizei(shadow->width), GLsizei(shadow->height), 1);
    if (!g_program || g_program->error)
        return;

    const std::string group = fmt::format("ShadowmapCaptureConvertToMask:{0}", name);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, group.c_str());
    glUseProgram(GLuint(g_program->glProgram));
    currentShaderProgram = g_program;
    shaderBindGlobalResources(g_program, timestep);
    // A zero value is bound as the shader's DepthToMaskTransferParams block.
    const uint32_t transfer = 0;
    BufferBindings buffers = bufferBindingsStandard();
    bufferBindingsAddInline(buffers, "DepthToMaskTransferParams", &transfer, sizeof transfer);
    GFXAPI::TextureBindings textures;
    textures["sTextureDepth"] = GFXAPI::TextureBinding::initSampled(m_depth, GFXAPI::kSamplerNearestClamp);
    textures["imMask"] = GFXAPI::TextureBinding::initLevel(m_mask, 0);
    GFXAPI::bindUniformBlocks(g_program, buffers);
    GFXAPI::bindTextures(g_program, textures);
    GFXAPI::DrawScope scope;
    scope.program = g_program;
    scope.active = true;
    // Kept for lastGroupsX and lastGroupsY; for example, a 1024 map gives 128 x 128 groups.
    m_groupsX = shadowmapCaptureGroups(m_depth->width);
    m_groupsY = shadowmapCaptureGroups(m_depth->height);
    GFXAPI::dispatchCompute(scope, m_groupsX, m_groupsY, 1);
    // Whoever samples the mask next sees every texel written.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                    GL_FRAMEBUFFER_BARRIER_BIT);
    glPopDebugGroup();
}

bool shadowmapcapturefx::GetTransformHandles(Cvar** position_, Cvar** rotation_, Cvar** scale_)
{
    *position_ = &position;
    *rotation_ = &rotation;
    *scale_ = nullptr;
    return true;
}

void shadowmapcapturefx::OnConfigurationLoaded()
{
    // A loaded configuration may hold any type and resolution, so the light is always rebuilt
    // before the parameters are copied in; the light pin is then pointed at m_lightRecord again.
    CreateLight();
    ApplyParameters();
    outputs.front()->payload = &m_lightRecord;
}

void shadowmapcapturefx::OnParameterChanged(Cvar* parameter)
{
    // Only type and resolution need a new light and new textures; any other parameter is copied
    // into the existing light. In either case, linked components are told the light output
    // changed.
    if (parameter == &resolution || parameter == &type)
        CreateLight();
    ApplyParameters();
    NotifyInputChanged(outputs.front()->id);
}

void shadowmapcapturefx::OnSelected(bool selected_)
{
    m_light->selected = selected_ ? 1 : 0;
}

void shadowmapcapturefx::Update(RenderList& renderList, const Timestep&)
{
    Matrix placement;
    ComputeMatrix(placement);
    // Three entries per frame: the editor wireframe at the scaled placement, a rigid item through
    // which the renderer's matrix reaches m_world, and a function that runs ConvertToMask with the
    // timestep it is given.
    renderList.items.emplace_back(
        [this](Camera*, const Matrix* matrix, Renderer::Pass, const Timestep&) { submitWireframe(matrix); }, this,
        placement);
    // The light is placed by its owner's last item: without the scale, so
    // that its shadow view is a rigid one and the spot's frustum is the one
    // its fov, near and far give.
    Matrix rigid;
    RigidMatrix(rigid);
    renderList.items.emplace_back(
        [this](Camera*, const Matrix* matrix, Renderer::Pass, const Timestep&) {
            if (matrix)
                m_world = *matrix;
        },
        this, rigid);
    renderList.functions.push_back(
        PassEntry{[this](Camera*, const Timestep& timestep) { ConvertToMask(timestep); }, this, {}});
}
