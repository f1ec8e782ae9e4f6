#include "components/scene/raymarchproceduralfx.h"

#include "../../renderer/deferred_fixture.h"
#include "../../renderer/gbuffer_words.h"
#include "engine/shader.h"
#include "engine/watch.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSceneGroup = 62;

// A ray-marcher under a group that a root pulls into every frame, its
// Deferred pass drawn into the G-buffer as a scene player has it drawn.
class RaymarchGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        root = project.adopt(new FrameRoot);
        EngineComponent* group = makeSceneComponent(project, kSceneGroup, "Group");
        march = static_cast<raymarchproceduralfx*>(makeSceneComponent(project, raymarchproceduralfx::kTypeId, "March"));
        LinkProject::link(group->childPin, march->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
        march->OnConfigurationLoaded();
        // A box of side 2 around (0, 0, 6): the template's sphere has radius 0.8 there.
        march->scale.SetVec3({2.0f, 2.0f, 2.0f});
        march->position.SetVec3({0.0f, 0.0f, 6.0f});
    }

    // One frame: evaluation, the material table, the Deferred draws (and the
    // light's Shadowmap draws when given).
    void frame(const Camera& camera, Light* light = nullptr)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredSetCamera(camera);
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            if (item.owner != march)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
            if (light) {
                entry.view = light->view;
                entry.projection = light->projection;
                entry.camera = light;
                entry.pass = Renderer::Shadowmap;
                ordered.push_back(entry);
            }
        }
        ASSERT_EQ(ordered.size(), light ? 2u : 1u);
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
    }
    static std::array<float, 4> albedoAt(int x, int y) { return rgbaAt(set()->color[set()->parity], x, y); }
    static float depthAtPixel(int x, int y) { return depthAt(set()->depth[set()->parity], x, y); }

    // The stored depth of a point on the camera's axis at that distance.
    static float depthOfDistance(const Camera& camera, float distance)
    {
        const Matrix& p = camera.projection;
        const float z = p.m[8] * 0.0f + p.m[9] * 0.0f + p.m[10] * distance + p.m[11];
        const float w = p.m[12] * 0.0f + p.m[13] * 0.0f + p.m[14] * distance + p.m[15];
        return z / w;
    }

    LinkProject project;
    FrameRoot* root = nullptr;
    raymarchproceduralfx* march = nullptr;
};

}  // namespace

TEST_F(RaymarchGLTest, TheTemplateWritesTheSpheresAlbedoAndDepth)
{
    ASSERT_NE(march->deferredProgram(), nullptr);
    ASSERT_EQ(march->deferredProgram()->error, 0);
    ASSERT_NE(march->shadowProgram(), nullptr);
    EXPECT_EQ(march->shadowProgram()->error, 0);
    EXPECT_EQ(march->param1.label, "Sphere radius");

    const Camera camera = frontCamera();
    frame(camera);
    const std::array<float, 4> centre = albedoAt(960, 540);
    EXPECT_NEAR(centre[0], 0.5f, 1e-3f);
    EXPECT_NEAR(centre[1], 0.5f, 1e-3f);
    EXPECT_NEAR(centre[2], 0.5f, 1e-3f);
    // The front of the sphere: 6 - 0.8 along the axis.
    EXPECT_NEAR(depthAtPixel(960, 540), depthOfDistance(camera, 5.2f), 2e-4f);

    // Inside the box's outline but beside the sphere: nothing.
    const int beside = 960 + int(0.92f / 5.0f / std::tan(30.0f * 3.14159265f / 180.0f) * 540.0f);
    const std::array<float, 4> empty = albedoAt(beside, 540);
    EXPECT_EQ(empty[0] + empty[1] + empty[2], 0.0f);
    EXPECT_EQ(depthAtPixel(beside, 540), 1.0f);

    // A larger radius through Param1 reaches further towards the camera.
    march->param1.value[0] = 0.45f;
    frame(camera);
    EXPECT_NEAR(depthAtPixel(960, 540), depthOfDistance(camera, 6.0f - 0.9f), 2e-4f);
}

TEST_F(RaymarchGLTest, WithoutOutputDepthTheSurfaceIsDrawnButTheDepthIsLeft)
{
    Cvar& outputDepth = march->outputDepth;
    outputDepth.value[0] = 0.0f;
    march->OnParameterChanged(&outputDepth);
    ASSERT_NE(march->deferredProgram(), nullptr);
    EXPECT_EQ(march->deferredProgram()->defines.count("RAYMARCH_OUTPUT_DEPTH"), 0u);
    const Camera camera = frontCamera();
    frame(camera);
    EXPECT_NEAR(albedoAt(960, 540)[0], 0.5f, 1e-3f);
    EXPECT_EQ(depthAtPixel(960, 540), 1.0f);
}

// A path outside the assets folder is refused and builds nothing, as a
// missing file does: the labels are cleared and the volume is not drawn;
// a good path afterwards draws again.
TEST_F(RaymarchGLTest, ARefusedPathOrAFailedBuildDrawsNothing)
{
    const std::string good = march->path.text;
    const Camera camera = frontCamera();
    struct Case {
        const char* path;
        bool refused;
    };
    for (const Case& c : {Case{"/tmp/outside.fsh", true}, Case{"shaders/custom/raymarch/missing.fsh", false}}) {
        SCOPED_TRACE(c.path);
        march->path.text = good;
        march->OnParameterChanged(&march->path);
        ASSERT_EQ(march->param1.label, "Sphere radius");
        LogCapture log;
        march->path.text = c.path;
        march->OnParameterChanged(&march->path);
        EXPECT_EQ(log.contains(fmt::format("Raymarcher <March>: shader path <{0}> refused", c.path)), c.refused)
            << log.dump();
        if (c.refused)
            EXPECT_EQ(march->deferredProgram(), nullptr);
        else
            EXPECT_NE(march->deferredProgram()->error, 0);
        EXPECT_EQ(march->param1.label, "");
        frame(camera);
        const std::array<float, 4> centre = albedoAt(960, 540);
        EXPECT_EQ(centre[0] + centre[1] + centre[2], 0.0f);
    }
}

TEST_F(RaymarchGLTest, HiddenLeavesTheGBufferButStillCastsIntoTheShadowMap)
{
    std::unique_ptr<Light> light(entCreateLightSpot(60.0f, true, 64, 64));
    entLightSetNearFar(*light, 0.5f, 100.0f);
    entSetupTransformation(*light);
    Matrix::RigidInverse(light->world, light->view);
    GFXAPI::Texture* shadow =
        GFXAPI::txtCreate("raymarch shadow", GFXAPI::TEXTURE_2D, 64, 64, GFXAPI::DEPTH_COMPONENT32F);
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*light, 0), 0, shadow);

    const Camera camera = frontCamera();
    struct Case {
        float hidden;
        float shadowCast;
        float outputDepth;
        bool inGBuffer;
        bool inShadow;
    };
    const Case cases[] = {{0.0f, 1.0f, 1.0f, true, true},
                          {1.0f, 1.0f, 1.0f, false, true},
                          {0.5f, 0.0f, 1.0f, false, false},
                          {0.0f, 1.0f, 0.0f, true, false}};
    for (const Case& c : cases) {
        march->hidden.value[0] = c.hidden;
        march->shadowCast.value[0] = c.shadowCast;
        march->outputDepth.value[0] = c.outputDepth;
        march->OnParameterChanged(&march->outputDepth);
        GFXAPI::txtClearDepthStencil(shadow, 1.0f);
        frame(camera, light.get());
        EXPECT_EQ(albedoAt(960, 540)[0] > 0.4f, c.inGBuffer) << c.hidden << " " << c.shadowCast;
        const float depth = depthAt(shadow, 32, 32);
        if (c.inShadow)
            EXPECT_NEAR(depth, depthOfDistance(*light, 5.2f), 1e-3f) << c.hidden;
        else
            EXPECT_EQ(depth, 1.0f) << c.hidden << " " << c.shadowCast;
    }

    // Without "Output Depth" the Shadowmap pass runs no fragment at all.
    gl::GLuint query = 0;
    gl::glGenQueries(1, &query);
    for (const float outputDepth : {1.0f, 0.0f}) {
        march->outputDepth.value[0] = outputDepth;
        march->OnParameterChanged(&march->outputDepth);
        materialTableReset();
        RenderList list;
        march->Update(list, Timestep{});
        RenderItem& item = list.items.at(0);
        GFXAPI::fbPush();
        GFXAPI::fbCurrent = entLightShadowFramebuffer(*light, 0);
        GFXAPI::setcurrent(GFXAPI::fbCurrent);
        gl::glBeginQuery(gl::GL_FRAGMENT_SHADER_INVOCATIONS_ARB, query);
        item.callback(light.get(), &item.matrix, Renderer::Shadowmap, Timestep{});
        gl::glEndQuery(gl::GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
        GFXAPI::fbPop();
        gl::GLuint fragments = 0;
        gl::glGetQueryObjectuiv(query, gl::GL_QUERY_RESULT, &fragments);
        EXPECT_EQ(fragments > 0, outputDepth > 0.5f) << fragments;
    }
    gl::glDeleteQueries(1, &query);
    GFXAPI::txtDestroy(shadow);
}

// Seen from inside, every face of the box shows its inner side, which the
// front-face culling of the default leaves out and that of "Trace Inside"
// (back faces) keeps. From outside either side of the box starts the march.
TEST_F(RaymarchGLTest, OnlyTracingInsideDrawsFromInsideTheBox)
{
    const Camera camera = frontCamera();
    struct Case {
        Vec3 position;
        float side;
        float sphereZ;  // in the box's space
        float traceInside;
        bool drawn;
    };
    const Case cases[] = {{{0.0f, 0.0f, 0.0f}, 20.0f, 0.3f, 0.0f, false},
                          {{0.0f, 0.0f, 0.0f}, 20.0f, 0.3f, 1.0f, true},
                          {{0.0f, 0.0f, 6.0f}, 2.0f, 0.0f, 0.0f, true},
                          {{0.0f, 0.0f, 6.0f}, 2.0f, 0.0f, 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.traceInside);
        march->position.SetVec3(c.position);
        march->scale.SetVec3({c.side, c.side, c.side});
        march->functionOrigin.SetVec3({0.0f, 0.0f, c.sphereZ});
        march->param1.value[0] = 0.8f / c.side;  // a sphere of radius 0.8 around z = 6
        march->traceInside.value[0] = c.traceInside;
        frame(camera);
        EXPECT_EQ(albedoAt(960, 540)[0] > 0.4f, c.drawn);
    }
}

TEST_F(RaymarchGLTest, RebuildsLeaveNoWatchOnAReplacedProgram)
{
    // Every watch of a replaced program goes with it, so a later change of
    // the file reloads only the programs in use.
    const size_t watches = resWatchCount();
    for (int i = 0; i < 3; ++i)
        march->Rebuild();
    EXPECT_EQ(resWatchCount(), watches);
    ASSERT_NE(march->deferredProgram(), nullptr);
    EXPECT_EQ(march->deferredProgram()->error, 0);
}

namespace {

using Vec = std::array<double, 3>;


Vec transformPoint(const Matrix& m, const Vec& p)
{
    Vec out{};
    for (int r = 0; r < 3; ++r)
        out[size_t(r)] = m.m[r * 4] * p[0] + m.m[r * 4 + 1] * p[1] + m.m[r * 4 + 2] * p[2] + m.m[r * 4 + 3];
    return out;
}

Vec transformDirection(const Matrix& m, const Vec& d)
{
    Vec out{};
    for (int r = 0; r < 3; ++r)
        out[size_t(r)] = m.m[r * 4] * d[0] + m.m[r * 4 + 1] * d[1] + m.m[r * 4 + 2] * d[2];
    return out;
}

Vec normalised(const Vec& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Stored depth of a world point: projection of the view-space point, z / w.
double storedDepth(const Camera& camera, const Vec& world)
{
    const Vec view = transformPoint(camera.view, world);
    const float* p = camera.projection.m;
    const double z = p[8] * view[0] + p[9] * view[1] + p[10] * view[2] + p[11];
    const double w = p[12] * view[0] + p[13] * view[1] + p[14] * view[2] + p[15];
    return z / w;
}

}  // namespace

namespace {

// The template's surface in closed form: in function space q = (local -
// origin) / scale the sphere |q| = radius, so in the box's space an ellipsoid
// off its centre, placed in the world by each of `placements` (world from the
// box's space). At sampled pixels of a rectangle the G-buffer holds the
// nearest intersection's depth and the ellipsoid's normal (the gradient taken
// through the inverse's transpose), and nothing where every ray misses.
struct Ellipsoid {
    Vec origin;
    Vec scale;
    double radius;
};

// The inverse of an affine matrix of any 3 x 3 part (a turned instance
// inside an unevenly scaled box shears): cofactors over the determinant.
Matrix affineInverse(const Matrix& m)
{
    const auto a = [&](int r, int c) { return double(m.m[r * 4 + c]); };
    double inverse[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            inverse[r][c] = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
        }
    }
    const double determinant = a(0, 0) * inverse[0][0] + a(0, 1) * inverse[1][0] + a(0, 2) * inverse[2][0];
    Matrix out = Matrix::Identity();
    for (int r = 0; r < 3; ++r) {
        double translation = 0.0;
        for (int c = 0; c < 3; ++c) {
            out.m[r * 4 + c] = float(inverse[r][c] / determinant);
            translation -= inverse[r][c] / determinant * a(c, 3);
        }
        out.m[r * 4 + 3] = float(translation);
    }
    return out;
}

void expectClosedFormSurfaces(const GBufferSet* gbuffer, const Camera& camera, const std::vector<Matrix>& placements,
                              const Ellipsoid& e, const char* what)
{
    std::vector<Matrix> toLocal(placements.size());
    for (size_t k = 0; k < placements.size(); ++k)
        toLocal[k] = affineInverse(placements[k]);
    const Vec eye{camera.position.x, camera.position.y, camera.position.z};
    const double tanHalf = std::tan(double(camera.fov) * 3.14159265358979 / 360.0);

    constexpr int kLeft = 660, kBottom = 420, kWidth = 600, kHeight = 360;
    const auto region = [&](const GFXAPI::Texture* texture, gl::GLenum format, gl::GLenum type, int channels) {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * size_t(channels) * 4);
        gl::glPixelStorei(gl::GL_PACK_ALIGNMENT, 1);
        gl::glGetTextureSubImage(texture->glName, 0, kLeft, kBottom, 0, kWidth, kHeight, 1, format, type,
                                 gl::GLsizei(bytes.size()), bytes.data());
        return bytes;
    };
    const std::vector<uint8_t> albedoBytes = region(gbuffer->color[gbuffer->parity], gl::GL_RED, gl::GL_FLOAT, 1);
    const std::vector<uint8_t> depthBytes =
        region(gbuffer->depth[gbuffer->parity], gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, 1);
    const std::vector<uint8_t> wordBytes = region(gbuffer->normalAttribute, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_INT, 1);
    const auto floatAt = [](const std::vector<uint8_t>& bytes, size_t i) {
        float value;
        std::memcpy(&value, &bytes[i * 4], 4);
        return value;
    };

    int hits = 0, misses = 0;
    for (int y = kBottom; y < kBottom + kHeight; y += 9) {
        for (int x = kLeft; x < kLeft + kWidth; x += 11) {
            const size_t texel = size_t((y - kBottom) * kWidth + (x - kLeft));
            // The view ray through the pixel's centre, looking along +z.
            const double nx = (x + 0.5) / GFXAPI::kRenderWidth * 2.0 - 1.0;
            const double ny = (y + 0.5) / GFXAPI::kRenderHeight * 2.0 - 1.0;
            const Vec direction =
                normalised(transformDirection(camera.world, {nx * tanHalf * camera.aspect, ny * tanHalf, 1.0}));
            double nearest = 1e30;
            Vec q{};
            size_t which = 0;
            bool grazing = false;
            for (size_t k = 0; k < placements.size(); ++k) {
                const Vec ro = transformPoint(toLocal[k], eye), rd = transformDirection(toLocal[k], direction);
                double a = 0.0, b = 0.0, c = -e.radius * e.radius;
                for (size_t i = 0; i < 3; ++i) {
                    const double o = (ro[i] - e.origin[i]) / e.scale[i], d = rd[i] / e.scale[i];
                    a += d * d;
                    b += 2.0 * o * d;
                    c += o * o;
                }
                // disc / 4a is radius^2 less the ray's closest approach squared,
                // in function space: rays that graze the surface are left out,
                // the march's tolerance decides them.
                const double discriminant = b * b - 4.0 * a * c;
                grazing = grazing || std::abs(discriminant / (4.0 * a)) < 0.15 * e.radius * e.radius;
                if (discriminant < 0.0)
                    continue;
                const double t = (-b - std::sqrt(discriminant)) / (2.0 * a);
                if (t < nearest) {
                    nearest = t;
                    which = k;
                    for (size_t i = 0; i < 3; ++i)
                        q[i] = (ro[i] + t * rd[i] - e.origin[i]) / e.scale[i] / e.scale[i];
                }
            }
            if (grazing)
                continue;
            const float albedo = floatAt(albedoBytes, texel);
            const float depth = floatAt(depthBytes, texel);
            if (nearest > 1e29) {
                ++misses;
                EXPECT_EQ(depth, 1.0f) << what << ": miss at " << x << ", " << y;
                EXPECT_EQ(albedo, 0.0f) << what << ": miss at " << x << ", " << y;
                continue;
            }
            ++hits;
            Vec hit{}, further{};
            for (size_t i = 0; i < 3; ++i) {
                hit[i] = eye[i] + nearest * direction[i];
                further[i] = hit[i] + 0.01 * direction[i];
            }
            const double expectedDepth = storedDepth(camera, hit);
            EXPECT_NEAR(depth, expectedDepth, std::abs(storedDepth(camera, further) - expectedDepth))
                << what << ": hit at " << x << ", " << y << " distance " << nearest;
            EXPECT_NEAR(albedo, 0.5f, 1e-3f) << what << ": hit at " << x << ", " << y;
            // The gradient of |q|^2 in the box's space, carried to the world
            // by the transpose of the inverse.
            Vec normal{};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    normal[size_t(r)] += toLocal[which].m[k * 4 + r] * q[size_t(k)];
            normal = normalised(normal);
            uint32_t word;
            std::memcpy(&word, &wordBytes[texel * 4], 4);
            const Vec written = gbufferNormalFromWord(word);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(written[i], normal[i], 0.02) << what << ": normal at " << x << ", " << y << " axis " << i;
        }
    }
    EXPECT_GT(hits, 40) << what;
    EXPECT_GT(misses, 40) << what;
}

// Placement from position, Euler rotation in degrees and scale: T R S.
Matrix placement(const Vec& position, const Vec& degrees, const Vec& scale)
{
    Matrix m;
    Matrix::FromEulerDegrees(m, float(degrees[0]), float(degrees[1]), float(degrees[2]));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m.m[r * 4 + c] *= float(scale[size_t(c)]);
        m.m[r * 4 + 3] = float(position[size_t(r)]);
    }
    return m;
}

// Hands a set of instances out on "inst".
class InstanceSourceScope {
public:
    InstanceSourceScope(LinkProject& project, const std::vector<Matrix>& transforms)
        : m_set(instanceBuffersCreate(uint32_t(transforms.size())))
    {
        std::vector<float> rows;
        for (const Matrix& m : transforms)
            rows.insert(rows.end(), m.m, m.m + 12);
        gl::glNamedBufferSubData(m_set->transforms->glName, 0, gl::GLsizeiptr(rows.size() * 4), rows.data());
        instanceBuffersUploadParams(m_set, int32_t(transforms.size()));
        m_output.instances = m_set;
        id = project.source("instances")->offer(PinType::Instances, &m_output);
    }
    ~InstanceSourceScope() { instanceBuffersDestroy(m_set); }
    InstanceSourceScope(const InstanceSourceScope&) = delete;
    InstanceSourceScope& operator=(const InstanceSourceScope&) = delete;

    int32_t id = 0;

private:
    InstanceBuffers* m_set;
    InstanceOutput m_output;
};

}  // namespace

// A turned camera, a turned box of uneven scale, a function origin off the
// centre and an uneven function scale; then the same box replicated by two
// instances, each turned, scaled unevenly and moved.
TEST_F(RaymarchGLTest, TheTemplatesEllipsoidsMatchTheClosedFormIntersectionsFromATurnedCamera)
{
    Camera camera = frontCamera();
    camera.position = {0.7f, -0.4f, 0.3f};
    camera.rotation = {8.0f, -12.0f, 5.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);

    const Vec boxScale{2.4, 1.6, 2.0}, boxRotation{15.0, 30.0, -20.0}, boxPosition{-0.6, 0.2, 6.0};
    const Ellipsoid ellipsoid{{0.1, -0.05, 0.08}, {1.3, 0.8, 1.1}, 0.3};
    march->scale.SetVec3({float(boxScale[0]), float(boxScale[1]), float(boxScale[2])});
    march->rotation.SetVec3({float(boxRotation[0]), float(boxRotation[1]), float(boxRotation[2])});
    march->position.SetVec3({float(boxPosition[0]), float(boxPosition[1]), float(boxPosition[2])});
    march->functionOrigin.SetVec3({float(ellipsoid.origin[0]), float(ellipsoid.origin[1]), float(ellipsoid.origin[2])});
    march->functionScale.SetVec3({float(ellipsoid.scale[0]), float(ellipsoid.scale[1]), float(ellipsoid.scale[2])});
    march->param1.value[0] = float(ellipsoid.radius);
    const Matrix box = placement(boxPosition, boxRotation, boxScale);
    frame(camera);
    expectClosedFormSurfaces(set(), camera, {box}, ellipsoid, "one volume");

    // Instances apply in the box's space, before the box's own placement.
    const std::vector<Matrix> instances = {placement({0.45, -0.1, 0.2}, {0.0, 0.0, 25.0}, {0.8, 0.8, 0.8}),
                                           placement({-0.5, 0.25, -0.1}, {10.0, 40.0, 0.0}, {1.1, 0.7, 0.9})};
    InstanceSourceScope source(project, instances);
    LinkProject::link(march->FindInput("inst"), source.id);
    frame(camera);
    std::vector<Matrix> placed(instances.size());
    for (size_t k = 0; k < instances.size(); ++k)
        Matrix::Multiply(instances[k], placed[k], box);
    expectClosedFormSurfaces(set(), camera, placed, ellipsoid, "two instances");
}
