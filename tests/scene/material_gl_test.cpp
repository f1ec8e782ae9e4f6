#include "scene/material.h"

#include "engine/api/gfx_fixture.h"
#include "engine/api/half_float.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "scene_fixtures.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

using namespace gl;
using namespace GFXAPI;

namespace {

const char* const kRoots[] = {
    "flat", "cubemap", "flat_pathdeform", "flat_cube_instancing", "flat_line_particle", "flat_ribbon_particle",
    "flat_quad_instancing", "raytrace_simple", "raytrace_partitioning", "raytrace_partitioning_visualize",
    "voxelization_partitioning", "voxelization_partitioning_visualize",
};

// The shaders and data files of the repository; materialsInit runs once per process.
class MaterialGLTest : public GfxTest {
protected:
    void SetUp() override
    {
        GfxTest::SetUp();
        static const bool initialised = [] {
            ScopedAssetsBase assets{std::string(DEMOTOOL_SOURCE_DIR "/assets/")};
            LogCapture log;
            materialsInit();
            for (const std::string& line : log.lines()) {
                // Compile and link failures are errors (red) or name the failing file.
                EXPECT_EQ(line.find("\033[31m"), std::string::npos) << line;
            }
            return true;
        }();
        (void)initialised;
        materialsInstallDrawServices();
    }
    ScopedAssetsBase assets{std::string(DEMOTOOL_SOURCE_DIR "/assets/")};
};

// Decoding of the G-buffer as shaders/gbuffer_encoding.glsl documents it.
std::array<float, 3> decodeNormal(uint32_t word)
{
    float x = float(word & 0xFFFu) / 4095.0f * 2.0f - 1.0f;
    float y = float((word >> 12) & 0xFFFu) / 4095.0f * 2.0f - 1.0f;
    float z = 1.0f - std::fabs(x) - std::fabs(y);
    if (z < 0.0f) {
        const float wx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
        const float wy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
        x = wx;
        y = wy;
    }
    const float length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

// One MaterialPropertiesGPU record (96 bytes).
struct MaterialRecordGPU {
    float diffuse[3];
    float transparency;
    float emissive[3];
    float roughness;
    float triplanar[3];
    float reserved;
    float normalFactor;
    float emissiveFactor;
    float temporal;
    float shadowBias;
    float metalness;
    int32_t albedo, emissiveTexture, normal, metallicRoughness;
    uint32_t flags;
    uint32_t pad[2];
};
static_assert(sizeof(MaterialRecordGPU) == 96);

}  // namespace

TEST_F(MaterialGLTest, EveryRootBuildsItsProgramsForEveryPass)
{
    for (const char* name : kRoots) {
        SCOPED_TRACE(name);
        Material* root = MaterialManager::findRootMaterial(name);
        ASSERT_NE(root, nullptr);
        EXPECT_NE(root->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
        const bool partitioning = std::string(name).find("partitioning") != std::string::npos;
        EXPECT_EQ(root->GetProgram(MATERIAL_PASS_SHADOWMAP) != nullptr, !partitioning);
        LogCapture log;
        ShaderProgram* geometry = root->GetProgram(MATERIAL_PASS_GEOMETRY);
        ASSERT_NE(geometry, nullptr) << log.dump();
        EXPECT_EQ(root->GetProgram(MATERIAL_PASS_GEOMETRY), geometry);
        EXPECT_EQ(geometry->defines.count("DEFERRED_PASS"), 0u);
        EXPECT_EQ(geometry->defines.at("GEOMETRY_PASS"), "1");
    }
    const ShaderProgram* flatGeometry = MaterialManager::findRootMaterial("flat")->geometryProgram;
    EXPECT_EQ(flatGeometry->defines, (ShaderDefines{{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}}));
    EXPECT_EQ(flatGeometry->geometry->origin, "shaders/materials/0texture_geometry_transformation.gsh");
    EXPECT_EQ(MaterialManager::findRootMaterial("cubemap")->shadowProgram->vertex->origin,
              "shaders/materials/shadowmap.vsh");
}

TEST_F(MaterialGLTest, OverrideTextRebuildsPrivateCopies)
{
    std::unique_ptr<Material> material(MaterialManager::createFromRoot("flat"));
    ASSERT_NE(material, nullptr);
    Material* root = MaterialManager::findRootMaterial("flat");
    EXPECT_NE(material->deferredProgram, root->deferredProgram);
    const std::string text = "\n#define MATERIAL_OVERRIDE_DISCARD 1\n"
                             "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, "
                             "vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn true;\n}\n";
    RebuildRequest::Set(material->overrideRebuild, text);
    ShaderProgram* deferred = material->GetProgram(MATERIAL_PASS_DEFERRED);
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(deferred->defines.at("INLINE_MATERIAL_OVERRIDE"), text);
    EXPECT_EQ(material->shadowProgram->defines.at("INLINE_MATERIAL_OVERRIDE"), text);
    EXPECT_EQ(material->geometryProgram->defines.at("INLINE_MATERIAL_OVERRIDE"), text);
    EXPECT_EQ(root->deferredProgram->defines.count("INLINE_MATERIAL_OVERRIDE"), 0u);
    EXPECT_NE(deferred->glProgram, root->deferredProgram->glProgram);

    // The vertex-modifier blocks land at their three points of the vertex stage.
    for (ShaderProgram* program : {material->deferredProgram, material->shadowProgram}) {
        program->defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] =
            "\nlayout (std140, row_major) uniform VM0\n{\n\tvec4 VM0_params;\n};\n";
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] =
            "\n{\n\tvtx_input.pos += VM0_params.xyz;\n}\n";
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"] = "\n{\n\tvtx_input.norm.y += 0.0;\n}\n";
    }
    material->overrideRebuild.countdown = 1;
    ASSERT_EQ(material->GetProgram(MATERIAL_PASS_DEFERRED), deferred);
    EXPECT_EQ(deferred->uniformBlocks.count("VM0"), 1u);
    ASSERT_NE(material->GetProgram(MATERIAL_PASS_GEOMETRY), nullptr);
    EXPECT_EQ(material->geometryProgram->uniformBlocks.count("VM0"), 1u);

    // A text that does not compile keeps the material without a usable program.
    RebuildRequest::Set(material->overrideRebuild, "this is not glsl");
    for (int call = 0; call < 49; ++call)
        material->GetProgram(MATERIAL_PASS_SHADOWMAP);
    LogCapture log;
    EXPECT_EQ(material->GetProgram(MATERIAL_PASS_DEFERRED), deferred);
    EXPECT_EQ(log.count("Keeping old shader running"), 2) << log.dump();
}

TEST_F(MaterialGLTest, FlatQuadWritesTheGBuffer)
{
    constexpr uint32_t kSize = 8;
    Framebuffer* target = fbCreate("test_deferred_deep");
    fbAttachTexture(target, 0, keep(txtCreate("gbuffer depth", TEXTURE_2D, kSize, kSize, DEPTH32F_STENCIL8)));
    const ImageType types[4] = {RGBA16F, R32UI, RGBA16UI, RGBA16F};
    Texture* colour[4];
    for (int i = 0; i < 4; ++i) {
        colour[i] = keep(txtCreate("gbuffer target", TEXTURE_2D, kSize, kSize, types[i]));
        fbAttachTexture(target, 2 + i, colour[i]);
    }
    fbCurrent = target;
    ASSERT_TRUE(setcurrent(target));
    const uint32_t noSurface[4] = {0x80000000u, 0, 0, 0};
    glClearTexImage(colour[1]->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, noSurface);
    fbCurrent = nullptr;
    setcurrent(nullptr);

    // Record 1 of the material table; record 0 stays the default.
    MaterialRecordGPU records[2] = {};
    MaterialRecordGPU& record = records[1];
    record = {{0.25f, 0.5f, 0.75f}, 0.0f, {1.0f, 0.0f, 0.0f}, 0.6f, {1, 1, 1}, 0.0f, 1.0f, 2.0f, 1.0f, 0.0f, 0.3f,
              -1, -1, -1, -1, 0x200u | 0x8u, {}};
    Buffer* table = bufCreate("MaterialProperties", sizeof records);
    std::memcpy(table->cpu, records, sizeof records);
    bufUpload(table);

    // One identity-placed instance, white.
    const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const uint16_t white[4] = {0x3C00, 0x3C00, 0x3C00, 0x3C00};
    const int32_t instanceParams[4] = {1, 3, 0, 1};
    Buffer* instanceRows = bufCreate("", sizeof rows);
    std::memcpy(instanceRows->cpu, rows, sizeof rows);
    bufUpload(instanceRows);
    Buffer* instanceColours = bufCreate("", sizeof white);
    std::memcpy(instanceColours->cpu, white, sizeof white);
    bufUpload(instanceColours);

    float transform[116] = {};  // 464 bytes: identity M, V, ..., P
    for (int m = 0; m < 7; ++m)
        for (int d = 0; d < 4; ++d)
            transform[m * 16 + d * 5] = 1.0f;

    GeometryPtr quad(geomCreateQuad(2.0f, 2.0f));
    std::unique_ptr<Material> material(MaterialManager::createFromRoot("flat"));
    RenderState state;
    state.cullMode = CULL_NONE;
    state.depthTest = 0;
    DrawScope scope;
    ASSERT_TRUE(drawScopeBegin(scope, material.get(), MATERIAL_PASS_DEFERRED, target, state, Timestep{}));
    BufferBindings bindings;
    bindings["MaterialPropertiesDataBuffer"] = bindingFromBuffer(table);
    bindings["TransformParamsBuffer"] = {BUFFER_BINDING_CPU_DATA, transform, sizeof transform, 0};
    bindings["InstanceParamsBuffer"] = {BUFFER_BINDING_CPU_DATA, instanceParams, sizeof instanceParams, 0};
    bindings["InstanceTransformBuffer"] = bindingFromBuffer(instanceRows);
    bindings["InstanceColorBuffer"] = bindingFromBuffer(instanceColours);
    for (size_t i = 0; i < quad->attributes.size(); ++i)
        bindings[quad->attributes[i].name] = bindingFromBuffer(quad->buffers[i]);
    bindings["GeometryInformationBuffer"] = bindingFromBuffer(quad->infoBuffer);
    drawScopeBindUniformBlocks(scope, bindings);
    const int32_t materialIndex = 1, tags = 0x00050003;
    shaderSetUniformValue(scope.program, "materialIndex", UniformInt, &materialIndex, 4);
    shaderSetUniformValue(scope.program, "componentTags", UniformInt, &tags, 4);
    drawScopeDrawGeometry(scope, quad.get(), quad->slots[0]->indexBuffer, 6, 1);
    drawScopeEnd(scope);

    const auto albedo = readTexture(colour[0]->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
    const auto normal = readTexture(colour[1]->glName, 0, 0, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 4);
    const auto tagsTexel = readTexture(colour[2]->glName, 0, 0, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8);
    const auto emissive = readTexture(colour[3]->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
    const size_t texel = (3 * kSize + 4);  // any texel: the quad covers the target
    auto halves = [&](const std::vector<uint8_t>& bytes, int c) {
        uint16_t bits;
        std::memcpy(&bits, &bytes[texel * 8 + size_t(c) * 2], 2);
        return halfToFloat(bits);
    };
    EXPECT_FLOAT_EQ(halves(albedo, 0), 0.25f);
    EXPECT_FLOAT_EQ(halves(albedo, 1), 0.5f);
    EXPECT_FLOAT_EQ(halves(albedo, 2), 0.75f);
    EXPECT_FLOAT_EQ(halves(albedo, 3), 1.0f);
    EXPECT_FLOAT_EQ(halves(emissive, 0), 2.0f);
    EXPECT_FLOAT_EQ(halves(emissive, 1), 0.0f);
    EXPECT_FLOAT_EQ(halves(emissive, 3), 1.0f);

    uint32_t word = 0;
    std::memcpy(&word, &normal[texel * 4], 4);
    EXPECT_EQ(word >> 31, 0u) << std::hex << word;
    EXPECT_EQ(word & (0x7Fu << 24), (1u << 24) | (1u << 27)) << std::hex << word;  // shadow receive, ssr
    const auto n = decodeNormal(word);
    EXPECT_NEAR(n[0], 0.0f, 1e-3f);
    EXPECT_NEAR(n[1], 0.0f, 1e-3f);
    EXPECT_NEAR(n[2], 1.0f, 1e-3f);

    uint16_t words[4];
    std::memcpy(words, &tagsTexel[texel * 8], 8);
    EXPECT_EQ(words[0] & 0xFFu, 77u);         // metalness 0.3
    EXPECT_EQ(words[0] >> 8, 153u);           // roughness 0.6
    EXPECT_EQ(words[1], 1u);                  // material index
    EXPECT_EQ(words[2], 0x0003u);             // tags, low half
    EXPECT_EQ(words[3], 0x0005u);             // tags, high half

    bufDestroy(table);
    bufDestroy(instanceRows);
    bufDestroy(instanceColours);
}

TEST_F(MaterialGLTest, JsonListsTheGUniformsOfClones)
{
    Material* flat = MaterialManager::findRootMaterial("flat");
    std::unique_ptr<Material> clone(Material::Clone(flat));
    clone->name = "glossy";
    // A program with "g" uniforms of the three listed types and one other.
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("gprogram", kFullScreenVertex,
        "#version 460\nuniform float gShine;\nuniform int gCount;\nuniform vec4 gTint;\nuniform vec2 gOther;\n"
        "uniform float shine;\nout vec4 result;\n"
        "void main() { result = gTint * gShine * float(gCount) + vec4(gOther, shine, 0.0); }\n", {}));
    const float shine = 0.5f;
    const int32_t count = 3;
    const float tint[4] = {1, 2, 3, 4};
    shaderSetUniformValue(program, "gShine", UniformFloat, &shine, 4);
    shaderSetUniformValue(program, "gCount", UniformInt, &count, 4);
    shaderSetUniformValue(program, "gTint", UniformVec4, tint, 16);
    ShaderProgram* ownDeferred = clone->deferredProgram;
    clone->deferredProgram = program;
    flat->clones.push_back(clone.get());

    const nlohmann::json document = nlohmann::json::parse(materialsJsonText());
    flat->clones.clear();
    clone->deferredProgram = ownDeferred;
    nlohmann::json flatEntry;
    for (const nlohmann::json& entry : document["materials"])
        if (entry["name"] == "flat")
            flatEntry = entry;
    ASSERT_TRUE(flatEntry.contains("clones")) << document.dump();
    const nlohmann::json& glossy = flatEntry["clones"][0];
    EXPECT_EQ(glossy["name"], "glossy");
    EXPECT_FALSE(glossy.contains("shadowmap"));  // the flat shadow program has no "g" uniforms
    const nlohmann::json& params = glossy["prepass"]["params"];
    ASSERT_EQ(params.size(), 4u) << glossy.dump();
    for (const nlohmann::json& param : params) {
        const std::string name = param["name"];
        if (name == "gShine")
            EXPECT_EQ(param, (nlohmann::json{{"name", "gShine"}, {"type", "float"}, {"value", 0.5}}));
        else if (name == "gCount")
            EXPECT_EQ(param, (nlohmann::json{{"name", "gCount"}, {"type", "int"}, {"value", 3}}));
        else if (name == "gTint")
            EXPECT_EQ(param, (nlohmann::json{{"name", "gTint"}, {"type", "vec4"}, {"value_x", 1.0},
                                             {"value_y", 2.0}, {"value_z", 3.0}, {"value_w", 4.0}}));
        else
            EXPECT_EQ(param, (nlohmann::json{{"name", "gOther"}}));
    }
}
