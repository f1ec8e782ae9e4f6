#include "renderer/deferred_lights.h"

#include "../graph/graph_fixtures.h"
#include "deferred_fixture.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "engine/shader.h"
#include "support/picture_check.h"
#include "renderer/deferred_composite.h"
#include "renderer/material_table.h"
#include "scene/light.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace gl;

namespace {

// ---- A G-buffer filled by test quads ----

// Quads from uniforms, written as a material program writes the G-buffer
// (through the shared encodings): albedo, a shadow-receiving normal,
// metalness and roughness with the material record's index, no emission.
constexpr const char* kQuadVertex = R"(#version 460
uniform mat4 viewProjection;
uniform vec3 origin;
uniform vec3 edgeU;
uniform vec3 edgeV;
void main() {
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    vec2 c = corners[gl_VertexID];
    gl_Position = viewProjection * vec4(origin + edgeU * c.x + edgeV * c.y, 1.0);
}
)";

constexpr const char* kQuadFragment = R"(#version 460
#include <shaders/gbuffer_encoding.glsl>
uniform vec3 albedo;
uniform vec3 normal;
uniform vec2 metalnessRoughness;
uniform uint materialIndex;
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
    outAlbedo = vec4(albedo, 1.0);
    outNormal = gbufferPackNormal(normal, GBUFFER_ATTRIBUTE_SHADOW_RECEIVE);
    outMaterial = gbufferPackMaterial(metalnessRoughness.x, metalnessRoughness.y, materialIndex, 0u);
    outEmissive = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

struct Quad {
    Vec3 origin;
    Vec3 edgeU;
    Vec3 edgeV;
    Vec3 albedo;
    float metalness = 0.0f;
    float roughness = 0.5f;
    uint32_t material = 0;
};

// Draws the quads into the framebuffer with depth testing; both faces.
void drawQuads(ShaderProgram* program, GFXAPI::Framebuffer* target, const Matrix& viewProjection,
               const std::vector<Quad>& quads)
{
    drawWith(program, target, [&](GLuint name) {
        glProgramUniformMatrix4fv(name, glGetUniformLocation(name, "viewProjection"), 1, GL_TRUE, viewProjection.m);
        for (const Quad& q : quads) {
            setQuadPlacement(name, q.origin, q.edgeU, q.edgeV);
            glProgramUniform3f(name, glGetUniformLocation(name, "albedo"), q.albedo.x, q.albedo.y, q.albedo.z);
            glProgramUniform2f(name, glGetUniformLocation(name, "metalnessRoughness"), q.metalness, q.roughness);
            glProgramUniform1ui(name, glGetUniformLocation(name, "materialIndex"), q.material);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    });
}

Matrix viewProjectionOf(const Camera& camera)
{
    Matrix product;
    Matrix::MultiplySafe(camera.view, camera.projection, product);
    return product;
}

void place(Entity& entity, Vec3 position, Vec3 rotation)
{
    entity.position = position;
    entity.rotation = rotation;
    entSetupTransformation(entity);
}

// Screen position of a world point, in render pixels.
struct Pixel {
    int x = 0;
    int y = 0;
};
Pixel project(const Camera& camera, const Vec3& p)
{
    const Matrix m = viewProjectionOf(camera);
    float clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    return {int((clip[0] / clip[3] * 0.5f + 0.5f) * 1920.0f), int((clip[1] / clip[3] * 0.5f + 0.5f) * 1080.0f)};
}

float luminance(const std::vector<float>& rgba, Pixel p)
{
    const size_t i = (size_t(p.y) * 1920 + size_t(p.x)) * 4;
    return 0.2126f * rgba[i] + 0.7152f * rgba[i + 1] + 0.0722f * rgba[i + 2];
}

class LightPassTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        quadProgram = shaderBuildProgramFromStrings("gbuffer quads", kQuadVertex, kQuadFragment, {});
        ASSERT_EQ(quadProgram->error, 0);
        materialTableReset();
    }
    void TearDown() override
    {
        shaderProgramRelease(quadProgram);
        deferredUpdateLights({});
        DeferredTest::TearDown();
    }

    // Begins a frame, fills the G-buffer with the quads seen by the camera.
    void beginFrame(const Camera& camera, const std::vector<Quad>& quads)
    {
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredSetCamera(camera);
        drawQuads(quadProgram, set()->deferredDeep, viewProjectionOf(camera), quads);
    }

    ShaderProgram* quadProgram = nullptr;
};

}  // namespace

// ---- Light samplers ----

TEST_F(LightPassTest, LightSamplersGoToTheirArrayElementsAndNeverPastAnArray)
{
    constexpr const char* kFragment = R"(#version 460
uniform sampler2DShadow LightShadowmapCmpSamplers[2];
uniform sampler2D LightShadowmapSamplers[2];
uniform sampler2D LightProjectorSamplers[2];
uniform sampler2D sAfter;
out vec4 color;
void main() {
    color = vec4(texture(LightShadowmapCmpSamplers[0], vec3(0.5)) + texture(LightShadowmapCmpSamplers[1], vec3(0.5)))
          + texture(LightShadowmapSamplers[0], vec2(0.5)) + texture(LightShadowmapSamplers[1], vec2(0.5))
          + texture(LightProjectorSamplers[0], vec2(0.5)) + texture(LightProjectorSamplers[1], vec2(0.5))
          + texture(sAfter, vec2(0.5));
}
)";
    constexpr const char* kVertex = "#version 460\nvoid main() { gl_Position = vec4(0.0); }\n";
    ShaderProgram* program = shaderBuildProgramFromStrings("light samplers", kVertex, kFragment, {});
    ASSERT_EQ(program->error, 0);

    // Three shadow-casting lights (slots 0, 1, 2) and three projectors (slots 0, 1, 2).
    std::vector<std::unique_ptr<Light>> owned;
    std::vector<std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)>> textures;
    auto texture = [&](GFXAPI::ImageType type) {
        textures.emplace_back(GFXAPI::txtCreate("light test", GFXAPI::TEXTURE_2D, 4, 4, type), GFXAPI::txtDestroy);
        return textures.back().get();
    };
    std::vector<Light*> lights;
    for (int i = 0; i < 3; ++i) {
        owned.emplace_back(entCreateLightSpot(45.0f, true, 4, 4));
        Light* light = owned.back().get();
        light->shadowFramebuffers[0] = entLightShadowFramebuffer(*light, 0);
        GFXAPI::fbAttachTexture(light->shadowFramebuffers[0], 0, texture(GFXAPI::DEPTH_COMPONENT32F));
        light->projectorTexture = texture(GFXAPI::RGBA8);
        lights.push_back(light);
    }
    deferredUpdateLights(lights);

    glUseProgram(GLuint(program->glProgram));
    currentShaderProgram = program;
    GFXAPI::Texture* after = texture(GFXAPI::RGBA8);
    GFXAPI::TextureBindings bindings;
    bindings["sAfter"] = GFXAPI::TextureBinding::initSampled(after, 4);
    GFXAPI::bindTextures(program, bindings);
    deferredBindLightSamplers(*program);

    auto unitOf = [&](const char* name, int element) {
        GLint unit = -1;
        glGetUniformiv(GLuint(program->glProgram),
                       glGetUniformLocation(GLuint(program->glProgram), (std::string(name) + "[" +
                                                                       std::to_string(element) + "]").c_str()),
                       &unit);
        return unit;
    };
    // What a unit has bound: GL_TEXTURE_BINDING_2D or GL_SAMPLER_BINDING.
    auto boundAt = [](GLint unit, GLenum what) {
        GLint name = 0;
        glActiveTexture(GLenum(unsigned(GL_TEXTURE0) + unsigned(unit)));
        glGetIntegerv(what, &name);
        glActiveTexture(GL_TEXTURE0);
        return GLuint(name);
    };
    auto textureAt = [&](GLint unit) { return boundAt(unit, GL_TEXTURE_BINDING_2D); };
    auto samplerAt = [&](GLint unit) { return boundAt(unit, GL_SAMPLER_BINDING); };

    for (const char* array : {"LightShadowmapCmpSamplers", "LightShadowmapSamplers", "LightProjectorSamplers"}) {
        SCOPED_TRACE(array);
        const GLint base = unitOf(array, 0);
        EXPECT_EQ(unitOf(array, 1), base + 1);
        for (int slot = 0; slot < 2; ++slot) {
            const Light& light = *lights[size_t(slot)];
            const GLuint expected = std::string(array) == "LightProjectorSamplers"
                                        ? light.projectorTexture->glName
                                        : light.shadowFramebuffers[0]->attachments[0].texture->glName;
            EXPECT_EQ(textureAt(base + slot), expected) << slot;
        }
    }
    EXPECT_EQ(samplerAt(unitOf("LightShadowmapCmpSamplers", 0)), GFXAPI::samplerGet(11));
    EXPECT_EQ(samplerAt(unitOf("LightShadowmapSamplers", 1)), GFXAPI::samplerGet(4));
    // The third light's slot lies past each array: the unit after an array
    // keeps what its own sampler was given.
    EXPECT_EQ(textureAt(unitOf("sAfter", 0)), after->glName);
    EXPECT_EQ(textureAt(unitOf("LightProjectorSamplers", 0)), lights[0]->projectorTexture->glName);

    glUseProgram(0);
    currentShaderProgram = nullptr;
    shaderProgramRelease(program);
    for (Light* light : lights)
        GFXAPI::fbAttachTexture(light->shadowFramebuffers[0], 0, nullptr);
}

// ---- Light pass ----

// A light program that failed to build draws nothing and says nothing (the
// shader system reported the build): the frame's lighting is none (black),
// not what the frame before left.
TEST_F(LightPassTest, AFailedLightProgramLeavesNoLighting)
{
    Camera camera = frontCamera();
    const std::vector<Quad> wall = {{{-50, -50, 10}, {100, 0, 0}, {0, 100, 0}, {0.8f, 0.8f, 0.8f}}};
    std::unique_ptr<Light> light(entCreateLightPoint(50.0f, false, 0, 0));
    place(*light, {0, 0, 5}, {});
    light->intensity = 20.0f;
    deferredUpdateLights({light.get()});
    materialTableUpload();

    beginFrame(camera, wall);
    deferredRenderLights("", 1.0f, 1.0f, set()->deferredDeep);
    const std::array<float, 4> lit = rgbaAt(set()->globalShadows, 960, 540);
    GFXAPI::fbPop();
    EXPECT_GT(lit[0], 0.1f);
    EXPECT_EQ(lit[3], 1.0f);

    ShaderProgram* program = deferredPrograms.light;
    program->error = 1;
    LogCapture log;
    light->intensity = 200.0f;
    deferredUpdateLights({light.get()});
    beginFrame(camera, wall);
    deferredRenderLights("", 1.0f, 1.0f, set()->deferredDeep);
    deferredRenderLights("", 1.0f, 1.0f, set()->deferredDeep);
    const std::array<float, 4> unlit = rgbaAt(set()->globalShadows, 960, 540);
    GFXAPI::fbPop();
    program->error = 0;
    EXPECT_EQ(unlit, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// Texels without a surface skip the pass and keep what the lighting target
// held, to the bit; surfaces are lit up to just before the far plane.
TEST_F(LightPassTest, SkyTexelsKeepTheTargetAndFarSurfacesAreLit)
{
    Camera camera = frontCamera();
    const std::vector<Quad> quads = {
        {{-2, -2, 10}, {4, 0, 0}, {0, 4, 0}, {0.8f, 0.8f, 0.8f}},
        {{-90, -20, 99}, {60, 0, 0}, {0, 40, 0}, {0.8f, 0.8f, 0.8f}},
    };
    std::unique_ptr<Light> sun(entCreateLightDirectional(10.0f, 10.0f, false, 0, 0));
    place(*sun, {0, 0, 0}, {});
    sun->intensity = 1.0f;
    materialTableUpload();
    deferredUpdateLights({sun.get()});

    beginFrame(camera, quads);
    const std::array<float, 4> held = {0.25f, 0.5f, 0.75f, 1.0f};
    GFXAPI::txtClearColorMipF(set()->globalShadows, GFXAPI::clearColorMake(held[0], held[1], held[2], held[3]));
    deferredRenderLights("", 1.0f, 1.0f, set()->deferredDeep);
    const Pixel farPixel = project(camera, {-60, 0, 99});
    const std::array<float, 4> sky = rgbaAt(set()->globalShadows, 1900, 20);
    const std::array<float, 4> centre = rgbaAt(set()->globalShadows, 960, 540);
    const std::array<float, 4> distant = rgbaAt(set()->globalShadows, farPixel.x, farPixel.y);
    GFXAPI::fbPop();

    EXPECT_EQ(sky, held);
    EXPECT_GT(centre[0], held[0] + 0.1f);
    EXPECT_GT(distant[0], held[0] + 0.1f);
}

TEST_F(LightPassTest, EnvironmentMapOfAnotherKindFallsBackToBlack)
{
    Camera camera = frontCamera();
    const std::vector<Quad> wall = {{{-50, -50, 10}, {100, 0, 0}, {0, 100, 0}, {0.8f, 0.8f, 0.8f}}};
    materialTableUpload();
    std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)> flat(
        GFXAPI::txtCreate("not a cube", GFXAPI::TEXTURE_2D, 2, 2, GFXAPI::RGBA8), GFXAPI::txtDestroy);
    ScopedProject project;
    ResourceManagerStorage::AddTexture(CurrentStorage, "sky", flat.get());

    deferredUpdateLights({});
    beginFrame(camera, wall);
    LogCapture log;
    deferredRenderLights("sky", 1.0f, 1.0f, set()->deferredDeep);
    EXPECT_EQ(rgbaAt(set()->globalShadows, 960, 540), (std::array<float, 4>{0, 0, 0, 1}));
    // Read through sampler kind 5 (trilinear, clamp, anisotropy 4).
    EXPECT_EQ(samplerBoundTo(deferredPrograms.light, "sEnviromentMap"), GFXAPI::samplerGet(5));
    GFXAPI::fbPop();
    EXPECT_TRUE(log.contains("Resource <sky> found but with different type. Found: 15, requested: 2")) << log.dump();
    GFXAPI::Texture* fallback = deferredEnvMapFallback();
    EXPECT_EQ(fallback->name, "EnvMapFallback");
    EXPECT_EQ(fallback->type, GFXAPI::TEXTURE_CUBE);
    EXPECT_EQ(fallback->width, 1u);
    EXPECT_EQ(deferredEnvMapFallback(), fallback);
}

// A floor with a floating slab, lit by a shadow-casting spot light, a point
// light and an area light, through the composite and the temporal resolve.
TEST_F(LightPassTest, SpotPointAndAreaLightsOnAFloorPicture)
{
    Camera camera = frontCamera(60.0f);
    place(camera, {0.0f, 6.0f, -10.0f}, {30.0f, 0.0f, 0.0f});
    Matrix::RigidInverse(camera.world, camera.view);

    MaterialRecord floorMaterial;
    MaterialRecord slabMaterial;
    const uint32_t floorIndex = uint32_t(materialTableAppend(floorMaterial));
    const uint32_t slabIndex = uint32_t(materialTableAppend(slabMaterial));
    materialTableUpload();
    const std::vector<Quad> scene = {
        {{-14, 0, -6}, {0, 0, 46}, {28, 0, 0}, {0.8f, 0.8f, 0.8f}, 0.0f, 0.6f, floorIndex},
        {{-3.5f, 3, 6.5f}, {0, 0, 3}, {3, 0, 0}, {0.8f, 0.2f, 0.1f}, 0.0f, 0.35f, slabIndex},
    };

    std::unique_ptr<Light> spot(entCreateLightSpot(90.0f, true, 512, 512));
    place(*spot, {-4.0f, 8.0f, 8.0f}, {90.0f, 0.0f, 0.0f});
    entLightSetNearFar(*spot, 0.5f, 40.0f);
    entSetupTransformation(*spot);
    Matrix::RigidInverse(spot->world, spot->view);
    spot->cascadeMatrices[0] = spot->projection;
    spot->intensity = 40.0f;
    spot->color[1] = 0.9f;
    spot->color[2] = 0.8f;
    std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)> shadowMap(
        GFXAPI::txtCreate("spot shadow", GFXAPI::TEXTURE_2D, 512, 512, GFXAPI::DEPTH_COMPONENT32F), GFXAPI::txtDestroy);
    GFXAPI::Framebuffer* shadow = entLightShadowFramebuffer(*spot, 0);
    GFXAPI::fbAttachTexture(shadow, 0, shadowMap.get());
    GFXAPI::txtClearDepthStencil(shadowMap.get(), 1.0f);
    Matrix lightViewProjection;
    Matrix::MultiplySafe(spot->view, spot->cascadeMatrices[0], lightViewProjection);
    drawQuads(quadProgram, shadow, lightViewProjection, scene);

    std::unique_ptr<Light> point(entCreateLightPoint(15.0f, false, 0, 0));
    place(*point, {8.0f, 2.0f, 3.0f}, {});
    entLightSetNearFar(*point, 0.1f, 15.0f);
    point->intensity = 20.0f;
    point->color[0] = 0.6f;
    point->color[1] = 0.7f;

    std::unique_ptr<Light> area(entCreateLightSpot(90.0f, false, 0, 0));
    place(*area, {-9.0f, 3.0f, 13.0f}, {90.0f, 0.0f, 0.0f});
    area->area = 1;
    area->dimensions[0] = 4.0f;
    area->dimensions[1] = 1.5f;
    area->intensity = 30.0f;
    area->farPlane = 30.0f;
    area->color[1] = 0.5f;
    area->color[2] = 0.3f;
    deferredUpdateLights({spot.get(), point.get(), area.get()});

    CompositeInputs inputs;
    inputs.ambient[0] = inputs.ambient[1] = inputs.ambient[2] = 0.03f;
    inputs.fogRange = 1000.0f;
    inputs.fogHeight = 1000.0f;
    inputs.ssaoIntensity = 1.0f;
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 0.75f;
    // Two frames from the same place: the second resolves against the first.
    for (int frame = 0; frame < 2; ++frame) {
        beginFrame(camera, scene);
        deferredRenderLights("", 1.0f, 1.0f, set()->deferredDeep);
        DeferredComposite(inputs);
        GFXAPI::fbPop();
    }
    const std::vector<float> image = readFloatTexture(set()->finalComposite[set()->parity]);
    GFXAPI::fbAttachTexture(shadow, 0, nullptr);

    const float spotCentre = luminance(image, project(camera, {-4.0f, 0.0f, 4.0f}));
    const float shadowed = luminance(image, project(camera, {0.0f, 0.0f, 8.0f}));
    const float pointCentre = luminance(image, project(camera, {8.0f, 0.0f, 3.0f}));
    const float areaCentre = luminance(image, project(camera, {-9.0f, 0.0f, 13.0f}));
    const float dark = luminance(image, project(camera, {12.0f, 0.0f, 30.0f}));
    for (Pixel corner : {Pixel{2, 2}, Pixel{1917, 2}, Pixel{2, 1077}, Pixel{1917, 1077}})
        EXPECT_GT(spotCentre, luminance(image, corner)) << corner.x << " " << corner.y;
    EXPECT_LT(shadowed, 0.5f * spotCentre);
    EXPECT_GT(pointCentre, 2.0f * dark);
    EXPECT_GT(areaCentre, 2.0f * dark);

    expectMatchesReference(pictureFromLinear(image, 1920, 1080, 8), "deferred_lights");
}

// ---- Shadow slots, cascades and projectors over a plain floor ----

// A grey floor seen from above and behind, lit through the composite without
// ambient, fog or environment.
class FloorLightTest : public LightPassTest {
protected:
    void SetUp() override
    {
        LightPassTest::SetUp();
        camera = frontCamera(60.0f);
        place(camera, {0.0f, 14.0f, -6.0f}, {50.0f, 0.0f, 0.0f});
        Matrix::RigidInverse(camera.world, camera.view);
        MaterialRecord floorMaterial;
        const uint32_t floorIndex = uint32_t(materialTableAppend(floorMaterial));
        materialTableUpload();
        floor = {{{-20, 0, -6}, {0, 0, 40}, {40, 0, 0}, {0.8f, 0.8f, 0.8f}, 0.0f, 0.6f, floorIndex}};
        inputs.fogRange = 1000.0f;
        inputs.fogHeight = 1000.0f;
        inputs.ssaoIntensity = 1.0f;
    }

    // One frame with the given lights; the colour on the floor at each point.
    std::vector<std::array<float, 4>> litAt(const std::vector<Light*>& lights, const std::vector<Vec3>& points)
    {
        deferredUpdateLights(lights);
        beginFrame(camera, floor);
        deferredRenderLights("", 0.0f, 1.0f, set()->deferredDeep);
        DeferredComposite(inputs);
        GFXAPI::fbPop();
        std::vector<std::array<float, 4>> colours;
        for (const Vec3& point : points) {
            const Pixel p = project(camera, point);
            colours.push_back(rgbaAt(set()->finalComposite[set()->parity], p.x, p.y));
        }
        return colours;
    }

    static float luminanceOf(const std::array<float, 4>& c)
    {
        return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    }

    Camera camera;
    std::vector<Quad> floor;
    CompositeInputs inputs;
};

// Three shadowed spots take shadow slots 0, 1 and 2. A map cleared to the
// near plane darkens its own light only: each slot's lookup reaches its light.
TEST_F(FloorLightTest, EachShadowSlotDarkensOnlyTheLightThatOwnsIt)
{
    const float xs[3] = {-7.0f, 0.0f, 7.0f};
    std::vector<std::unique_ptr<Light>> spots;
    std::vector<Light*> lights;
    std::vector<Vec3> under;
    for (float x : xs) {
        spots.push_back(downwardSpot({x, 6.0f, 8.0f}, 40.0f, true));
        lights.push_back(spots.back().get());
        under.push_back({x, 0.0f, 8.0f});
    }
    // The floor under each spot, with one light blocked by its map (-1: none).
    const auto litUnder = [&](int blocked) {
        std::vector<TexturePtr> maps;
        for (int i = 0; i < 3; ++i) {
            maps.push_back(shadowMap(i == blocked ? 0.0f : 1.0f));
            GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*spots[size_t(i)], 0), 0, maps.back().get());
        }
        std::array<float, 3> lit{};
        const std::vector<std::array<float, 4>> colours = litAt(lights, under);
        for (int i = 0; i < 3; ++i) {
            lit[size_t(i)] = luminanceOf(colours[size_t(i)]);
            GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*spots[size_t(i)], 0), 0, nullptr);
        }
        return lit;
    };

    const std::array<float, 3> open = litUnder(-1);
    for (float value : open)
        EXPECT_GT(value, 0.05f);
    for (int blocked = 0; blocked < 3; ++blocked) {
        SCOPED_TRACE(blocked);
        const std::array<float, 3> lit = litUnder(blocked);
        for (int i = 0; i < 3; ++i) {
            if (i == blocked)
                EXPECT_LT(lit[size_t(i)], 0.1f * open[size_t(i)]);
            else
                EXPECT_NEAR(lit[size_t(i)], open[size_t(i)], 0.05f * open[size_t(i)]);
        }
    }
}

// A directional light with two cascades (slots 0 and 1) and splits that
// would pick a third cascade far away: the far floor stays with cascade 1
// rather than reading a slot that holds another cascade's map.
TEST_F(FloorLightTest, CascadesBeyondTheLightsCountAreNeverTaken)
{
    // View depth beyond 14: cascade 1; beyond 20 a third one, which the light lacks.
    std::unique_ptr<Light> sun = twoCascadeSun(60.0f, {0.0f, 20.0f, 10.0f}, {90.0f, 0.0f, 0.0f}, 14.0f, 20.0f);
    sun->intensity = 2.0f;
    // Cascade 0 is all occluder, cascade 1 all open.
    const TexturePtr maps[2] = {shadowMap(0.0f), shadowMap(1.0f)};
    for (uint32_t c = 0; c < 2; ++c)
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*sun, c), 0, maps[c].get());

    // View depths about 14, 18 and 21.
    const std::vector<std::array<float, 4>> colours =
        litAt({sun.get()}, {{0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 10.0f}});
    for (uint32_t c = 0; c < 2; ++c)
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*sun, c), 0, nullptr);

    const float nearFloor = luminanceOf(colours[0]);
    const float middle = luminanceOf(colours[1]);
    const float farFloor = luminanceOf(colours[2]);
    EXPECT_GT(middle, 0.05f);
    EXPECT_LT(nearFloor, 0.1f * middle);
    EXPECT_NEAR(farFloor, middle, 0.1f * middle);
}

// A spot light projecting a red image at half intensity: under it the floor
// keeps half of the red the bare light gives and none of the green.
TEST_F(FloorLightTest, AProjectorTintsItsLightByTheImageTimesItsIntensity)
{
    std::unique_ptr<Light> spot = downwardSpot({0.0f, 6.0f, 8.0f}, 60.0f, false);
    TexturePtr image(GFXAPI::txtCreate("red", GFXAPI::TEXTURE_2D, 2, 2, GFXAPI::RGBA8), GFXAPI::txtDestroy);
    GFXAPI::txtClearColorMipF(image.get(), GFXAPI::clearColorMake(1.0f, 0.0f, 0.0f, 1.0f));

    const Vec3 under = {0.0f, 0.0f, 8.0f};
    const std::array<float, 4> bare = litAt({spot.get()}, {under})[0];
    spot->projectorTexture = image.get();
    spot->projectorIntensity = 0.5f;
    const std::array<float, 4> projected = litAt({spot.get()}, {under})[0];
    spot->projectorTexture = nullptr;

    EXPECT_GT(bare[1], 0.05f);
    EXPECT_NEAR(projected[0], 0.5f * bare[0], 0.05f * bare[0]);
    EXPECT_LT(projected[1], 0.02f * bare[1]);
}

// A wall standing on the floor, lit from its front and above by a shadowed
// spot: the floor just in front of its base is lit (no self-shadowing of the
// floor), the floor just behind it is in its shadow (the depth bias does not
// lift the shadow off the contact).
TEST_F(FloorLightTest, AShadowReachesTheBaseOfAnOccluderOnTheFloor)
{
    std::unique_ptr<Light> spot = downwardSpot({0.0f, 6.0f, 4.0f}, 90.0f, true);
    TexturePtr map(GFXAPI::txtCreate("shadow", GFXAPI::TEXTURE_2D, 512, 512, GFXAPI::DEPTH_COMPONENT32F),
                   GFXAPI::txtDestroy);
    GFXAPI::txtClearDepthStencil(map.get(), 1.0f);
    GFXAPI::Framebuffer* shadow = entLightShadowFramebuffer(*spot, 0);
    GFXAPI::fbAttachTexture(shadow, 0, map.get());
    // The wall casts its shadow only: the camera sees the floor behind it.
    std::vector<Quad> casters = floor;
    casters.push_back({{-3, 0, 8}, {6, 0, 0}, {0, 2, 0}, {0.8f, 0.8f, 0.8f}, 0.0f, 0.6f, floor[0].material});
    Matrix lightViewProjection;
    Matrix::MultiplySafe(spot->view, spot->cascadeMatrices[0], lightViewProjection);
    drawQuads(quadProgram, shadow, lightViewProjection, casters);

    // The wall's shadow reaches z = 10 on the floor.
    const std::vector<std::array<float, 4>> colours =
        litAt({spot.get()}, {{0.0f, 0.0f, 7.8f}, {0.0f, 0.0f, 8.2f}, {0.0f, 0.0f, 9.8f}});
    GFXAPI::fbAttachTexture(shadow, 0, nullptr);
    const float front = luminanceOf(colours[0]);
    const float behind = luminanceOf(colours[1]);
    const float shadowEnd = luminanceOf(colours[2]);
    EXPECT_GT(front, 0.05f);
    EXPECT_LT(behind, 0.1f * front);
    EXPECT_LT(shadowEnd, 0.1f * front);
}

// ---- The light model against values worked out here ----

namespace {

struct Vec3d {
    double x, y, z;
};
Vec3d operator-(Vec3d a, Vec3d b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3d operator+(Vec3d a, Vec3d b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
double dot(Vec3d a, Vec3d b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3d normalized(Vec3d a)
{
    const double length = std::sqrt(dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}
Vec3d toDouble(const Vec3& v)
{
    return {v.x, v.y, v.z};
}

// Radiance towards the eye from a dielectric floor (normal +y, reflectance
// 0.04 at normal incidence, Lambert albedo) lit by a white point light:
// irradiance pi I / d^2 windowed smoothly to the range, GGX distribution with
// alpha = roughness^2, the Smith masking-shadowing of the same distribution in
// its Lambda form, Schlick's Fresnel; the diffuse part keeps what the
// specular reflection leaves.
// Reflected radiance per unit of irradiance from direction l, times n.l.
double floorReflectance(Vec3d p, Vec3d eye, Vec3d l, double albedo, double roughness)
{
    const double pi = 3.14159265358979323846;
    const Vec3d n = {0.0, 1.0, 0.0};
    const Vec3d v = normalized(eye - p);
    const Vec3d h = normalized(l + v);
    const double nl = dot(n, l);
    const double nv = dot(n, v);
    const double nh = dot(n, h);
    const double a = roughness * roughness;
    const double a2 = a * a;
    const double ggx = a2 / (pi * std::pow(nh * nh * (a2 - 1.0) + 1.0, 2.0));
    const auto lambda = [a2](double c) { return 0.5 * (std::sqrt(1.0 + a2 * (1.0 - c * c) / (c * c)) - 1.0); };
    const double masking = 1.0 / (1.0 + lambda(nv) + lambda(nl));
    const double fresnel = 0.04 + 0.96 * std::pow(1.0 - dot(l, h), 5.0);
    const double specular = fresnel * ggx * masking / (4.0 * nl * nv);
    const double diffuse = (1.0 - fresnel) * albedo / pi;
    return (diffuse + specular) * nl;
}

double pointLightRadiance(Vec3d p, Vec3d eye, Vec3d light, double intensity, double range, double albedo,
                          double roughness)
{
    const double pi = 3.14159265358979323846;
    const Vec3d toLight = light - p;
    const double d = std::sqrt(dot(toLight, toLight));
    const double ratio = d / range;
    const double window = std::pow(std::clamp(1.0 - std::pow(ratio, 4.0), 0.0, 1.0), 2.0);
    return pi * intensity * window / (d * d) * floorReflectance(p, eye, normalized(toLight), albedo, roughness);
}

// The floor point (y = 0) that a pixel's centre sees: the camera's projection
// inverted by Newton steps from a point near it.
Vec3d floorSeenAt(const Camera& camera, Pixel pixel, Vec3 near)
{
    const Matrix m = viewProjectionOf(camera);
    const auto screen = [&m](double x, double z) {
        double clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = m.m[4 * r] * x + m.m[4 * r + 2] * z + m.m[4 * r + 3];
        return std::array<double, 2>{(clip[0] / clip[3] * 0.5 + 0.5) * 1920.0,
                                     (clip[1] / clip[3] * 0.5 + 0.5) * 1080.0};
    };
    double x = near.x;
    double z = near.z;
    for (int step = 0; step < 20; ++step) {
        const std::array<double, 2> s = screen(x, z);
        const std::array<double, 2> sx = screen(x + 1e-4, z);
        const std::array<double, 2> sz = screen(x, z + 1e-4);
        const double j[2][2] = {{(sx[0] - s[0]) / 1e-4, (sz[0] - s[0]) / 1e-4},
                                {(sx[1] - s[1]) / 1e-4, (sz[1] - s[1]) / 1e-4}};
        const double ex = pixel.x + 0.5 - s[0];
        const double ey = pixel.y + 0.5 - s[1];
        const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
        x += (j[1][1] * ex - j[0][1] * ey) / det;
        z += (j[0][0] * ey - j[1][0] * ex) / det;
    }
    return {x, 0.0, z};
}

}  // namespace

// A point light over a grey floor of middling roughness: the light pass's
// radiance at pixels under the light, in its highlight and near the end of its
// range equals the value worked out on the processor for the floor point each
// pixel's centre sees.
TEST_F(FloorLightTest, PointLightRadianceOnTheFloorMatchesTheModel)
{
    constexpr float kIntensity = 20.0f;
    constexpr float kRange = 12.0f;
    constexpr float kAlbedo = 0.8f;
    constexpr float kRoughness = 0.4f;
    const Vec3 lightPosition = {0.0f, 3.0f, 8.0f};
    floor[0].roughness = kRoughness;
    std::unique_ptr<Light> point(entCreateLightPoint(kRange, false, 0, 0));
    place(*point, lightPosition, {});
    entLightSetNearFar(*point, 0.1f, kRange);
    point->intensity = kIntensity;
    deferredUpdateLights({point.get()});
    beginFrame(camera, floor);
    deferredRenderLights("", 0.0f, 1.0f, set()->deferredDeep);
    GFXAPI::fbPop();

    // Under the light, in its highlight (the mirror point is near z = 5.5),
    // and where the range's window has taken a third.
    for (const Vec3& target : {Vec3{0.0f, 0.0f, 8.0f}, Vec3{0.0f, 0.0f, 5.5f}, Vec3{4.0f, 0.0f, 14.0f},
                               Vec3{-2.0f, 0.0f, 6.5f}}) {
        const Pixel pixel = project(camera, target);
        const Vec3d p = floorSeenAt(camera, pixel, target);
        const double expected = pointLightRadiance(p, toDouble(camera.position), toDouble(lightPosition), kIntensity,
                                                   kRange, kAlbedo, kRoughness);
        const std::array<float, 4> rendered = rgbaAt(set()->globalShadows, pixel.x, pixel.y);
        SCOPED_TRACE(testing::Message() << "floor point " << p.x << ", " << p.z);
        // Half floats hold the result to about 0.1 %.
        EXPECT_NEAR(rendered[0], expected, 0.01 * expected);
        EXPECT_NEAR(rendered[1], expected, 0.01 * expected);
    }
}

// The same floor under a spot light pointing down, with a cone of 60 degrees:
// inside the inner 24 degrees of its half angle it gives what a point light
// would; the soft edge takes the outer fifth (a smooth step in the cosine);
// past 30 degrees nothing. And a small rectangular area light there gives
// what a point light of its intensity would, times the cosine off its normal:
// its radiance is pi I / area.
TEST_F(FloorLightTest, SpotConeAndSmallAreaLightFollowThePointLightModel)
{
    constexpr float kIntensity = 20.0f;
    constexpr float kRange = 20.0f;
    constexpr double kAlbedo = 0.8;
    constexpr double kRoughness = 0.5;
    constexpr double kDegrees = 3.14159265358979323846 / 180.0;
    const Vec3 lightPosition = {0.0f, 3.0f, 8.0f};
    floor[0].roughness = float(kRoughness);

    std::unique_ptr<Light> spot = downwardSpot(lightPosition, 60.0f, false);
    entLightSetNearFar(*spot, 0.5f, kRange);
    spot->intensity = kIntensity;
    std::unique_ptr<Light> area(entCreateLightSpot(90.0f, false, 0, 0));
    place(*area, lightPosition, {90.0f, 0.0f, 0.0f});
    area->area = 1;
    area->dimensions[0] = 0.2f;
    area->dimensions[1] = 0.2f;
    area->intensity = kIntensity;
    area->farPlane = kRange;

    // Floor points along +x seen from the light at these angles off its axis.
    struct Case {
        double degrees;
        double cone;  // the spot's share of the point light's value
    };
    const auto smoothstep = [](double edge0, double edge1, double x) {
        const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    };
    const Case cases[] = {
        {0.0, 1.0},
        {20.0, 1.0},
        {27.0, smoothstep(std::cos(30.0 * kDegrees), std::cos(24.0 * kDegrees), std::cos(27.0 * kDegrees))},
        {36.0, 0.0},
    };
    const auto renderedAt = [&](Light* light, Pixel pixel) {
        deferredUpdateLights({light});
        beginFrame(camera, floor);
        deferredRenderLights("", 0.0f, 1.0f, set()->deferredDeep);
        GFXAPI::fbPop();
        return rgbaAt(set()->globalShadows, pixel.x, pixel.y)[1];
    };
    for (const Case& c : cases) {
        const Vec3 target = {float(3.0 * std::tan(c.degrees * kDegrees)), 0.0f, lightPosition.z};
        const Pixel pixel = project(camera, target);
        const Vec3d p = floorSeenAt(camera, pixel, target);
        const double point = pointLightRadiance(p, toDouble(camera.position), toDouble(lightPosition), kIntensity,
                                                kRange, kAlbedo, kRoughness);
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees off the axis");
        const double spotValue = renderedAt(spot.get(), pixel);
        EXPECT_NEAR(spotValue, c.cone * point, 0.01 * point);
        // A flat emitter: its intensity falls with the cosine off its normal.
        // Its diffuse share is not lessened by the Fresnel term (4 % here),
        // and the specular share is a fitted approximation.
        const double facing = point * std::cos(c.degrees * kDegrees);
        EXPECT_NEAR(renderedAt(area.get(), pixel), facing, 0.06 * facing);
    }
}

// A frame with lights of every kind in an order that mixes the kinds: area,
// point, spot, directional; shadowed (through an open and a blocked map, and
// a directional light's two cascades) and not; with a projector and without.
// At floor points that the lights reach, the frame's lighting is the sum of
// what each light gives alone, so a light that the frame skips, or reads
// through another light's slot, shows; and the lights whose share is known
// from the model give it: the point and the directional light, nothing from
// the blocked spot, and the projecting spot's image times its intensity on
// what a point light in its place would give.
TEST_F(FloorLightTest, AFrameWithEveryKindOfLightIsTheSumOfItsLights)
{
    constexpr double kAlbedo = 0.8;
    constexpr double kRoughness = 0.6;
    const auto areaLight = [](Vec3 position, float width, float height, float intensity) {
        std::unique_ptr<Light> area(entCreateLightSpot(90.0f, false, 0, 0));
        place(*area, position, {90.0f, 0.0f, 0.0f});
        area->area = 1;
        area->dimensions[0] = width;
        area->dimensions[1] = height;
        area->intensity = intensity;
        area->farPlane = 20.0f;
        return area;
    };
    std::vector<std::unique_ptr<Light>> owned;
    owned.push_back(areaLight({-7.0f, 2.5f, 14.0f}, 2.0f, 1.0f, 12.0f));
    const Vec3 pointPosition = {6.0f, 2.5f, 4.0f};
    owned.emplace_back(entCreateLightPoint(12.0f, false, 0, 0));
    place(*owned.back(), pointPosition, {});
    entLightSetNearFar(*owned.back(), 0.1f, 12.0f);
    owned.back()->intensity = 10.0f;
    owned.back()->color[2] = 0.5f;
    owned.push_back(downwardSpot({0.0f, 6.0f, 8.0f}, 40.0f, true));  // blocked
    owned.emplace_back(entCreateLightDirectional(10.0f, 10.0f, false, 0, 0));
    place(*owned.back(), {0.0f, 10.0f, 0.0f}, {60.0f, 25.0f, 0.0f});
    owned.back()->intensity = 0.25f;
    owned.push_back(downwardSpot({-6.0f, 6.0f, 5.0f}, 50.0f, true));  // open, projecting
    const Vec3 projectorPosition = {6.0f, 6.0f, 12.0f};
    owned.push_back(downwardSpot(projectorPosition, 50.0f, false));  // projecting
    owned.push_back(twoCascadeSun(60.0f, {0.0f, 20.0f, 10.0f}, {90.0f, 0.0f, 0.0f}, 14.0f, 20.0f));
    owned.back()->intensity = 0.1f;
    owned.push_back(areaLight({3.0f, 1.5f, 16.0f}, 1.0f, 1.5f, 8.0f));
    std::vector<Light*> lights;
    for (const std::unique_ptr<Light>& light : owned)
        lights.push_back(light.get());
    Light& blocked = *lights[2];
    Light& directional = *lights[3];
    Light& openSpot = *lights[4];
    Light& projecting = *lights[5];
    Light& sun = *lights[6];

    const TexturePtr maps[4] = {shadowMap(0.0f), shadowMap(1.0f), shadowMap(1.0f), shadowMap(1.0f)};
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(blocked, 0), 0, maps[0].get());
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(openSpot, 0), 0, maps[1].get());
    for (uint32_t c = 0; c < 2; ++c)
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(sun, c), 0, maps[2 + c].get());
    const auto image = [](float r, float g, float b) {
        TexturePtr texture(GFXAPI::txtCreate("projected", GFXAPI::TEXTURE_2D, 2, 2, GFXAPI::RGBA8), GFXAPI::txtDestroy);
        GFXAPI::txtClearColorMipF(texture.get(), GFXAPI::clearColorMake(r, g, b, 1.0f));
        return texture;
    };
    const TexturePtr amber = image(1.0f, 0.5f, 0.0f);
    const TexturePtr teal = image(0.0f, 1.0f, 0.5f);
    openSpot.projectorTexture = amber.get();
    openSpot.projectorIntensity = 0.5f;
    projecting.projectorTexture = teal.get();
    projecting.projectorIntensity = 2.0f;
    floor[0].roughness = float(kRoughness);

    const std::vector<Vec3> points = {{-7.0f, 0.0f, 14.0f}, {6.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 8.0f},
                                      {-6.0f, 0.0f, 5.0f},  {6.0f, 0.0f, 12.0f}, {3.0f, 0.0f, 16.0f},
                                      {-2.0f, 0.0f, 2.0f},  {2.0f, 0.0f, 20.0f}};
    // The light pass alone, without the environment: each light's share added.
    const auto render = [&](const std::vector<Light*>& frame) {
        deferredUpdateLights(frame);
        beginFrame(camera, floor);
        deferredRenderLights("", 0.0f, 1.0f, set()->deferredDeep);
        GFXAPI::fbPop();
        std::vector<std::array<float, 4>> colours;
        for (const Vec3& p : points) {
            const Pixel pixel = project(camera, p);
            colours.push_back(rgbaAt(set()->globalShadows, pixel.x, pixel.y));
        }
        return colours;
    };
    const std::vector<std::array<float, 4>> all = render(lights);
    std::vector<std::vector<std::array<float, 4>>> alone;
    for (Light* light : lights)
        alone.push_back(render({light}));
    deferredUpdateLights({&directional});
    const LightPropertiesRecord directionalRecord = deferredLightRecords()[0];
    for (Light* light : lights) {
        light->projectorTexture = nullptr;
        for (uint32_t c = 0; c < 2; ++c) {
            if (light->shadowFramebuffers[c])
                GFXAPI::fbAttachTexture(light->shadowFramebuffers[c], 0, nullptr);
        }
    }

    // Every light but the blocked one reaches some of the points.
    for (size_t j = 0; j < lights.size(); ++j) {
        float most = 0.0f;
        for (const std::array<float, 4>& colour : alone[j])
            most = std::max({most, colour[0], colour[1], colour[2]});
        if (j != 2) {
            EXPECT_GT(most, 0.02f) << "light " << j;
        }
    }
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "floor point " << points[k].x << ", " << points[k].z);
        for (int channel = 0; channel < 3; ++channel) {
            double sum = 0.0;
            for (const std::vector<std::array<float, 4>>& one : alone)
                sum += double(one[k][size_t(channel)]);
            EXPECT_NEAR(all[k][size_t(channel)], sum, 0.005 * sum + 1e-4) << "channel " << channel;
        }
        EXPECT_EQ(alone[2][k][1], 0.0f) << "the blocked spot lights nothing";

        const Vec3d p = floorSeenAt(camera, project(camera, points[k]), points[k]);
        const Vec3d eye = toDouble(camera.position);
        const double fromPoint = pointLightRadiance(p, eye, toDouble(pointPosition), 10.0, 12.0, kAlbedo, kRoughness);
        EXPECT_NEAR(alone[1][k][0], fromPoint, 0.01 * fromPoint + 1e-4);
        EXPECT_NEAR(alone[1][k][2], 0.5 * fromPoint, 0.01 * fromPoint + 1e-4);
        const Vec3d towardsSun = normalized({-directionalRecord.direction[0], -directionalRecord.direction[1],
                                             -directionalRecord.direction[2]});
        const double fromSun = 3.14159265358979323846 * 0.25 * floorReflectance(p, eye, towardsSun, kAlbedo, kRoughness);
        EXPECT_NEAR(alone[3][k][1], fromSun, 0.01 * fromSun + 1e-4);
    }
    // Under the projecting spot, inside its inner cone: the teal image at
    // twice the share of a point light there.
    const Vec3d under = floorSeenAt(camera, project(camera, points[4]), points[4]);
    const double bare = pointLightRadiance(under, toDouble(camera.position), toDouble(projectorPosition), 20.0, 20.0,
                                           kAlbedo, kRoughness);
    EXPECT_NEAR(alone[5][4][0], 0.0, 1e-4);
    EXPECT_NEAR(alone[5][4][1], 2.0 * bare, 0.02 * bare);
    EXPECT_NEAR(alone[5][4][2], 1.0 * bare, 0.02 * bare);
    // The open spot's amber: half of green for each unit of red.
    EXPECT_GT(alone[4][3][0], 0.05f);
    EXPECT_NEAR(alone[4][3][1], 0.5f * alone[4][3][0], 0.02f * alone[4][3][0]);
    EXPECT_NEAR(alone[4][3][2], 0.0f, 1e-4f);
}
