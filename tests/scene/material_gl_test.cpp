/*
 * Drives the material system against a live GL context. The first SetUp compiles the bundled
 * shaders once per process. The tests then check which programs each root material builds for each
 * pass, from which files and with which defines, what the materials JSON lists, and how override
 * text rebuilds a material's private programs. MaterialQuadTest renders a 2 x 2 quad with a copy
 * of the "flat" material into an 8 x 8 G-buffer, reads one texel back and decodes it, so tests can
 * compare albedo, emission, the packed normal and its flags, metalness, roughness and texture
 * sampling with hand-computed values. Each draw makes its own framebuffer, material table and
 * instance buffers, while the compiled roots are shared by all tests.
 */
#include "scene/material.h"

#include "engine/api/gfx_fixture.h"
#include "engine/api/half_float.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "scene_fixtures.h"
#include "support/bundled_assets.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

// The twelve root material names. The JSON test expects exactly this set, and
// EachRootHasItsKindFilesAndDefines asserts that its table has one row per entry.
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
        // A function-local static's initialiser runs on the first SetUp only, so materialsInit and
        // its log check happen once per process, and later tests reuse the compiled roots.
        static const bool initialised = [] {
            ScopedAssetsBase assets{bundledAssetsCopy()};
            // The capture lives only inside the lambda, so the lines checked are the ones
            // materialsInit produced.
            LogCapture log;
            materialsInit();
            for (const std::string& line : log.lines()) {
                // Compile and link failures are errors (red) or name the failing file.
                EXPECT_EQ(line.find("\033[31m"), std::string::npos) << line;
            }
            return true;
        }();
        (void)initialised;
        // Unlike materialsInit, this runs before every test.
        materialsInstallDrawServices();
    }
    // The fixture constructs this before SetUp runs, so each test works on its own copy of the
    // bundled assets.
    ScopedAssetsBase assets{bundledAssetsCopy()};
};

// Decoding of the G-buffer as shaders/gbuffer_encoding.glsl documents it.
std::array<float, 3> decodeNormal(uint32_t word)
{
    // Each axis takes 12 bits mapped from 0..4095 to -1..1: x from bits 0-11, y from bits 12-23.
    // The bits above carry flags, which the tests read separately.
    float x = float(word & 0xFFFu) / 4095.0f * 2.0f - 1.0f;
    float y = float((word >> 12) & 0xFFFu) / 4095.0f * 2.0f - 1.0f;
    // In octahedral decoding, z is what remains of the unit L1 norm. For a z-facing normal, x and
    // y decode near 0 (2048 gives about 0.0002) and z near 1.
    float z = 1.0f - std::fabs(x) - std::fabs(y);
    // A negative z is a lower-hemisphere normal folded outward, so it is unfolded. Example: x = y
    // = 0.6 gives z = -0.2, so x and y become 0.4 each, and the normalised result is about (0.667,
    // 0.667, -0.333).
    if (z < 0.0f) {
        const float wx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
        const float wy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
        x = wx;
        y = wy;
    }
    // The vector built from the L1 norm is not unit length, so it is normalised here.
    const float length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

// One MaterialPropertiesGPU record (96 bytes).
struct MaterialRecordGPU {
    // Order and sizes must match the shader's record. 17 floats (68 bytes), four texture indices
    // (16), flags (4) and two padding words (8) make 96.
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
    // These index into the material_textures array that draw binds. plainRecord sets -1 for no
    // texture.
    int32_t albedo, emissiveTexture, normal, metallicRoughness;
    // Holds bits such as kFlagShadowReceive and kFlagTriplanar, defined further down.
    uint32_t flags;
    uint32_t pad[2];
};
// Fails the build if a field change or padding shifts the record away from the stride the shader
// reads.
static_assert(sizeof(MaterialRecordGPU) == 96);

}  // namespace

TEST_F(MaterialGLTest, EveryRootBuildsItsProgramsForEveryPass)
{
    for (const char* name : kRoots) {
        SCOPED_TRACE(name);
        // findRootMaterial returns the shared root, so nothing here is freed.
        Material* root = MaterialManager::findRootMaterial(name);
        ASSERT_NE(root, nullptr);
        EXPECT_NE(root->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
        // Roots whose names contain "partitioning" have no shadow-map program; every other root
        // has one.
        const bool partitioning = std::string(name).find("partitioning") != std::string::npos;
        EXPECT_EQ(root->GetProgram(MATERIAL_PASS_SHADOWMAP) != nullptr, !partitioning);
        // Captured so that a failing geometry build reports its log in the assertion message.
        LogCapture log;
        ShaderProgram* geometry = root->GetProgram(MATERIAL_PASS_GEOMETRY);
        ASSERT_NE(geometry, nullptr) << log.dump();
        // A second GetProgram for the geometry pass must return the same program, not a new one.
        EXPECT_EQ(root->GetProgram(MATERIAL_PASS_GEOMETRY), geometry);
        EXPECT_EQ(geometry->defines.count("DEFERRED_PASS"), 0u);
        EXPECT_EQ(geometry->defines.at("GEOMETRY_PASS"), "1");
    }
    // geometryProgram is read directly because the GetProgram calls in the loop above have filled
    // it for "flat".
    const ShaderProgram* flatGeometry = MaterialManager::findRootMaterial("flat")->geometryProgram;
    EXPECT_EQ(flatGeometry->defines, (ShaderDefines{{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}}));
    EXPECT_EQ(flatGeometry->geometry->origin, "shaders/materials/0texture_geometry_transformation.gsh");
    EXPECT_EQ(MaterialManager::findRootMaterial("cubemap")->shadowProgram->vertex->origin,
              "shaders/materials/shadowmap.vsh");
}

// Each root's kind, its programs' files and their defines, row by row.
TEST_F(MaterialGLTest, EachRootHasItsKindFilesAndDefines)
{
    struct Program {
        const char* vertex;
        const char* fragment;
        const char* geometry;  // "" for none
        ShaderDefines defines;
    };
    // kind is compared with Material::kind as a plain number.
    struct Row {
        const char* name;
        int32_t kind;
        Program deferred;
        Program shadow;  // vertex null: no shadow program
    };
    // These define sets are shared by several rows below.
    const ShaderDefines flatShadow = {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}};
    const ShaderDefines binding1Deferred = {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}};
    const ShaderDefines shadowOnly = {{"SHADOWMAP_PASS", "1"}};
    const Row rows[] = {
        {"flat", 0, {"0texture.vsh", "0texture.fsh", "", binding1Deferred},
         {"0texture.vsh", "0texture.fsh", "", flatShadow}},
        {"cubemap", 1, {"cubemap.vsh", "cubemap.fsh", "", {{"DEFERRED_PASS", "1"}}},
         {"shadowmap.vsh", "shadowmap.fsh", "", shadowOnly}},
        {"flat_pathdeform", 3, {"0texture.vsh", "0texture.fsh", "", {{"MATERIAL_PROPERTIES_BINDING", "2"}}},
         {"0texture.vsh", "0texture.fsh", "", shadowOnly}},
        {"flat_cube_instancing", 0, {"0texture_cube_instancing.vsh", "0texture.fsh", "", binding1Deferred},
         {"0texture_cube_instancing.vsh", "0texture.fsh", "", flatShadow}},
        {"flat_line_particle", 0,
         {"0texture_line_particle.vsh", "0texture.fsh", "", {{"MATERIAL_PROPERTIES_BINDING", "2"}}},
         {"0texture_line_particle.vsh", "0texture.fsh", "", shadowOnly}},
        {"flat_ribbon_particle", 0, {"0texture_ribbon_particle.vsh", "0texture.fsh", "", binding1Deferred},
         {"0texture_ribbon_particle.vsh", "0texture.fsh", "", flatShadow}},
        {"flat_quad_instancing", 0,
         {"0texture_quad_instancing.vsh", "0texture.fsh", "",
          {{"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}},
         {"0texture_quad_instancing.vsh", "0texture.fsh", "", shadowOnly}},
        {"raytrace_simple", 2,
         {"raytrace_simple.vsh", "raytrace_simple.fsh", "",
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}}},
         {"raytrace_simple.vsh", "raytrace_simple.fsh", "",
          {{"SHADOWMAP_PASS", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}}},
        {"raytrace_partitioning", 2,
         {"raytrace_simple.vsh", "partition_raytrace.fsh", "partition_geometry.gsh",
          {{"INSERT_PASS", "1"},
           {"LIGHT_PROPERTIES_BINDING", "1"},
           {"MATERIAL_PROPERTIES_BINDING", "1"},
           {"PARTITION_RAYTRACE", "1"}}},
         {}},
        {"raytrace_partitioning_visualize", 2,
         {"raytrace_simple.vsh", "0texture.fsh", "", {{"VISUALIZE_RAYTRACE_GRID", "1"}}}, {}},
        {"voxelization_partitioning", 2,
         {"raytrace_simple.vsh", "partition_voxelize.fsh", "partition_geometry.gsh",
          {{"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}}},
         {}},
        {"voxelization_partitioning_visualize", 2,
         {"raytrace_simple.vsh", "0texture.fsh", "",
          {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}},
         {}},
    };
    // A missing stage becomes an empty string, so a "" entry in the table matches a program
    // without that stage.
    const auto origin = [](const ShaderObjectRef& stage) {
        return stage ? stage->origin : std::string();
    };
    // The directory is prefixed only to non-empty names, so "" stays "" and compares with the
    // origin of a missing stage.
    const auto file = [](const char* name) {
        return *name ? "shaders/materials/" + std::string(name) : std::string();
    };
    // An ASSERT inside the lambda returns from the lambda alone. A null program therefore stops
    // that row's checks, but the loop goes on to the next root.
    const auto expectProgram = [&](const ShaderProgram* program, const Program& expected) {
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(origin(program->vertex), file(expected.vertex));
        EXPECT_EQ(origin(program->fragment), file(expected.fragment));
        EXPECT_EQ(origin(program->geometry), file(expected.geometry));
        EXPECT_EQ(program->defines, expected.defines);
    };
    // Guards against a root being added to kRoots without a row here.
    ASSERT_EQ(std::size(rows), std::size(kRoots));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Material* root = MaterialManager::findRootMaterial(row.name);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, row.kind);
        expectProgram(root->deferredProgram, row.deferred);
        // A default-constructed Program, as in the {} rows, has a null vertex, which marks a root
        // without a shadow program.
        if (row.shadow.vertex)
            expectProgram(root->shadowProgram, row.shadow);
        else
            EXPECT_EQ(root->shadowProgram, nullptr);
    }
}

TEST_F(MaterialGLTest, JsonOfTheRootsAloneListsTwelveNames)
{
    // With no clones registered, the document has one key, "materials", and each entry holds only
    // its name. Through the set comparison, a duplicate name shrinks the set and fails the test.
    const nlohmann::json document = nlohmann::json::parse(materialsJsonText());
    ASSERT_EQ(document.size(), 1u) << document.dump();
    const nlohmann::json& materials = document.at("materials");
    ASSERT_EQ(materials.size(), std::size(kRoots)) << document.dump();
    std::set<std::string> names;
    for (const nlohmann::json& entry : materials) {
        ASSERT_EQ(entry.size(), 1u) << entry.dump();
        names.insert(entry.at("name").get<std::string>());
    }
    EXPECT_EQ(names, std::set<std::string>(std::begin(kRoots), std::end(kRoots)));
}

TEST_F(MaterialGLTest, OverrideTextRebuildsPrivateCopies)
{
    // createFromRoot gives the material its own programs, distinct from the root's, so override
    // text changes only this copy.
    std::unique_ptr<Material> material(MaterialManager::createFromRoot("flat"));
    ASSERT_NE(material, nullptr);
    Material* root = MaterialManager::findRootMaterial("flat");
    EXPECT_NE(material->deferredProgram, root->deferredProgram);
    const std::string text = "\n#define MATERIAL_OVERRIDE_DISCARD 1\n"
                             "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, "
                             "vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn true;\n}\n";
    // The text reaches the deferred, shadow and geometry programs as their
    // INLINE_MATERIAL_OVERRIDE define. The rebuilt deferred program gets a GL program of its own,
    // and the root stays untouched.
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
        // The three blocks are set by hand on the existing programs. After the forced rebuild, the
        // VM0 uniform block appears in both the deferred and the geometry program.
        program->defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] =
            "\nlayout (std140, row_major) uniform VM0\n{\n\tvec4 VM0_params;\n};\n";
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] =
            "\n{\n\tvtx_input.pos += VM0_params.xyz;\n}\n";
        program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"] = "\n{\n\tvtx_input.norm.y += 0.0;\n}\n";
    }
    // A countdown of 1 makes the next GetProgram rebuild. The same ShaderProgram pointer comes
    // back, now carrying VM0.
    material->overrideRebuild.countdown = 1;
    ASSERT_EQ(material->GetProgram(MATERIAL_PASS_DEFERRED), deferred);
    EXPECT_EQ(deferred->uniformBlocks.count("VM0"), 1u);
    ASSERT_NE(material->GetProgram(MATERIAL_PASS_GEOMETRY), nullptr);
    EXPECT_EQ(material->geometryProgram->uniformBlocks.count("VM0"), 1u);

    // A text that does not compile keeps the material without a usable program.
    RebuildRequest::Set(material->overrideRebuild, "this is not glsl");
    // These 49 calls run before the log capture starts, so the count below sees only what the next
    // call logs. That call still returns the previous deferred program.
    for (int call = 0; call < 49; ++call)
        material->GetProgram(MATERIAL_PASS_SHADOWMAP);
    LogCapture log;
    EXPECT_EQ(material->GetProgram(MATERIAL_PASS_DEFERRED), deferred);
    EXPECT_EQ(log.count("Keeping old shader running"), 2) << log.dump();
}

namespace {

// The G-buffer texel a "flat" draw of a 2 x 2 quad (covering the whole 8 x 8
// target under identity view and projection) leaves at one texel.
struct QuadTexel {
    // Albedo channels, converted from half floats.
    float albedo[4];
    float emissive[4];
    // The raw word of the R32UI target: the packed normal in bits 0-23 and flags above, as
    // decodeNormal and the bit tests read it.
    uint32_t normal = 0;
    // RGBA16UI target: [0] holds metalness in the low byte and roughness in the high byte, [1] the
    // material index, and [2] and [3] the low and high halves of componentTags.
    uint16_t material[4];
};

class MaterialQuadTest : public MaterialGLTest {
protected:
    // Width and height of every G-buffer target. The quad covers all 8 x 8 texels.
    static constexpr uint32_t kSize = 8;
    // Texture i passed to draw is bound to unit 8 + i.
    static constexpr size_t kFirstTextureUnit = 8;

    // `record` is record 1 of the material table; `mirrorX` places the quad
    // mirrored in x, which turns its winding around; `textures` are the
    // record's textures 0, 1, ...; `normal`, when given, is every corner's
    // normal (the quad has none of its own).
    QuadTexel draw(const MaterialRecordGPU& record, bool mirrorX = false, const std::vector<Texture*>& textures = {},
                   const float* normal = nullptr)
    {
        // Depth goes to attachment 0 and the four colour targets to attachments 2 to 5.
        Framebuffer* target = fbCreate("test_deferred_deep");
        fbAttachTexture(target, 0, keep(txtCreate("gbuffer depth", TEXTURE_2D, kSize, kSize, DEPTH32F_STENCIL8)));
        // Colour targets in order: albedo, normal word, material word, emissive. They are read
        // back in the same order below.
        const ImageType types[4] = {RGBA16F, R32UI, RGBA16UI, RGBA16F};
        Texture* colour[4];
        for (int i = 0; i < 4; ++i) {
            colour[i] = keep(txtCreate("gbuffer target", TEXTURE_2D, kSize, kSize, types[i]));
            fbAttachTexture(target, 2 + i, colour[i]);
        }
        // The target is current only around the clear and is released again before the draw scope
        // begins.
        fbCurrent = target;
        EXPECT_TRUE(setcurrent(target));
        // Only the normal target is cleared, to a word with bit 31 set. FlatQuadWritesTheGBuffer
        // checks that the draw cleared that bit, which shows the quad reached the texel.
        const uint32_t noSurface[4] = {0x80000000u, 0, 0, 0};
        glClearTexImage(colour[1]->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, noSurface);
        fbCurrent = nullptr;
        setcurrent(nullptr);

        // Record 0 stays zeroed and the record under test is record 1, matching materialIndex
        // below. A read of the wrong record would therefore give zero colours.
        MaterialRecordGPU records[2] = {};
        records[1] = record;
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

        // Seven 4 x 4 matrices (112 floats) plus four floats left zero. m * 16 + d * 5 walks
        // offsets 0, 5, 10 and 15 of each matrix, so all seven start as identity.
        float transform[116] = {};  // 464 bytes: M, V, ..., P
        for (int m = 0; m < 7; ++m)
            for (int d = 0; d < 4; ++d)
                transform[m * 16 + d * 5] = 1.0f;
        // Negates element 0 of matrices 0, 2, 3, 4 and 6, flipping x in each. Matrices 1 and 5
        // stay identity.
        if (mirrorX) {
            transform[0] = -1.0f;       // M
            transform[2 * 16] = -1.0f;  // transpose(inverse(M))
            transform[3 * 16] = -1.0f;  // V M
            transform[4 * 16] = -1.0f;
            transform[6 * 16] = -1.0f;  // inverse(M)
        }

        // The quad comes without normals. A normal attribute is added and filled only when the
        // caller passes one.
        GeometryPtr quad(geomCreateQuad(2.0f, 2.0f));
        if (normal) {
            geomAddAttribute(quad.get(), geomAttrNormals);
            float* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(quad.get(), "VTXNormals"));
            for (int corner = 0; corner < 4; ++corner)
                std::memcpy(normals + corner * 3, normal, 3 * sizeof(float));
            geomUpload(quad.get());
        }
        std::unique_ptr<Material> material(MaterialManager::createFromRoot("flat"));
        RenderState state;
        // With no culling, the quad is drawn whichever winding it has. Depth testing is off, and
        // the depth target is never cleared.
        state.cullMode = CULL_NONE;
        state.depthTest = 0;
        DrawScope scope;
        EXPECT_TRUE(drawScopeBegin(scope, material.get(), MATERIAL_PASS_DEFERRED, target, state, Timestep{}));
        BufferBindings bindings;
        bindings["MaterialPropertiesDataBuffer"] = bindingFromBuffer(table);
        bindings["TransformParamsBuffer"] = {BUFFER_BINDING_CPU_DATA, transform, sizeof transform, 0};
        bindings["InstanceParamsBuffer"] = {BUFFER_BINDING_CPU_DATA, instanceParams, sizeof instanceParams, 0};
        bindings["InstanceTransformBuffer"] = bindingFromBuffer(instanceRows);
        bindings["InstanceColorBuffer"] = bindingFromBuffer(instanceColours);
        // Each geometry attribute is bound under its own attribute name.
        for (size_t i = 0; i < quad->attributes.size(); ++i)
            bindings[quad->attributes[i].name] = bindingFromBuffer(quad->buffers[i]);
        bindings["GeometryInformationBuffer"] = bindingFromBuffer(quad->infoBuffer);
        drawScopeBindUniformBlocks(scope, bindings);
        // materialIndex 1 selects the record above. 0x00050003 comes back as 3 in material[2] and
        // 5 in material[3].
        const int32_t materialIndex = 1, tags = 0x00050003;
        shaderSetUniformValue(scope.program, "materialIndex", UniformInt, &materialIndex, 4);
        shaderSetUniformValue(scope.program, "componentTags", UniformInt, &tags, 4);
        for (size_t i = 0; i < textures.size(); ++i) {
            // Element i on a unit of its own.
            const GLuint program = GLuint(scope.program->glProgram);
            const std::string element = "material_textures[" + std::to_string(i) + "]";
            const GLint location = glGetUniformLocation(program, element.c_str());
            EXPECT_GE(location, 0) << element;
            // Uses unit 8 + i, and unbinds the sampler on that unit so the texture's own filter
            // parameters apply.
            const GLuint unit = GLuint(kFirstTextureUnit + i);
            glProgramUniform1i(program, location, GLint(unit));
            glBindSampler(unit, 0);
            glBindTextureUnit(unit, textures[i]->glName);
        }
        // Six indices, i.e. two triangles, and one instance.
        drawScopeDrawGeometry(scope, quad.get(), quad->slots[0]->indexBuffer, 6, 1);
        drawScopeEnd(scope);

        const auto albedo = readTexture(colour[0]->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
        const auto normalWords = readTexture(colour[1]->glName, 0, 0, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 4);
        const auto materialTexel = readTexture(colour[2]->glName, 0, 0, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8);
        const auto emissive = readTexture(colour[3]->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
        // Texel 28 is column 4, row 3. Its centre in the quad's space is (0.125, -0.125), the
        // point the tri-planar tests compute with. Its byte offset is 28 x 8 in the 8-byte targets
        // and 28 x 4 in the normal target.
        const size_t texel = (3 * kSize + 4);  // any texel: the quad covers the target
        QuadTexel result;
        for (int c = 0; c < 4; ++c) {
            uint16_t bits;
            std::memcpy(&bits, &albedo[texel * 8 + size_t(c) * 2], 2);
            result.albedo[c] = halfToFloat(bits);
            std::memcpy(&bits, &emissive[texel * 8 + size_t(c) * 2], 2);
            result.emissive[c] = halfToFloat(bits);
        }
        std::memcpy(&result.normal, &normalWords[texel * 4], 4);
        std::memcpy(result.material, &materialTexel[texel * 8], 8);

        // Only the buffers made in this call are destroyed here. The textures went through keep.
        bufDestroy(table);
        bufDestroy(instanceRows);
        bufDestroy(instanceColours);
        return result;
    }

    // Diffuse (0.25, 0.5, 0.75), emissive (1, 0, 0) with emissiveFactor 2, roughness 0.6,
    // metalness 0.3, tri-planar scale 1 on each axis, and no textures (-1).
    static MaterialRecordGPU plainRecord(uint32_t flags)
    {
        return {{0.25f, 0.5f, 0.75f}, 0.0f, {1.0f, 0.0f, 0.0f}, 0.6f, {1, 1, 1}, 0.0f, 1.0f, 2.0f, 1.0f, 0.0f, 0.3f,
                -1, -1, -1, -1, flags, {}};
    }
};

// Bits of MaterialRecordGPU::flags.
constexpr uint32_t kFlagSSR = 0x8u, kFlagDoubleSided = 0x40u, kFlagShadowReceive = 0x200u, kFlagTriplanar = 0x400u;
// A bit of the normal word's top byte, read as (normal >> 24) & 0x10, i.e. bit 28.
constexpr uint32_t kAttributeBackFace = 0x10u;

}  // namespace

TEST_F(MaterialQuadTest, FlatQuadWritesTheGBuffer)
{
    const QuadTexel t = draw(plainRecord(kFlagShadowReceive | kFlagSSR));
    EXPECT_FLOAT_EQ(t.albedo[0], 0.25f);
    EXPECT_FLOAT_EQ(t.albedo[1], 0.5f);
    EXPECT_FLOAT_EQ(t.albedo[2], 0.75f);
    EXPECT_FLOAT_EQ(t.albedo[3], 1.0f);
    // Emissive red 1 times emissiveFactor 2.
    EXPECT_FLOAT_EQ(t.emissive[0], 2.0f);
    EXPECT_FLOAT_EQ(t.emissive[1], 0.0f);
    EXPECT_FLOAT_EQ(t.emissive[3], 1.0f);

    // The clear set bit 31; zero here shows the draw wrote the word.
    EXPECT_EQ(t.normal >> 31, 0u) << std::hex << t.normal;
    // The mask 0x7F << 24 isolates bits 24-30, so any stray flag also fails.
    EXPECT_EQ(t.normal & (0x7Fu << 24), (1u << 24) | (1u << 27)) << std::hex << t.normal;  // shadow receive, ssr
    const auto n = decodeNormal(t.normal);
    EXPECT_NEAR(n[0], 0.0f, 1e-3f);
    EXPECT_NEAR(n[1], 0.0f, 1e-3f);
    EXPECT_NEAR(n[2], 1.0f, 1e-3f);

    // Stored as round(value x 255): 0.3 x 255 = 76.5 becomes 77, and 0.6 x 255 = 153.
    EXPECT_EQ(t.material[0] & 0xFFu, 77u);  // metalness 0.3
    EXPECT_EQ(t.material[0] >> 8, 153u);    // roughness 0.6
    EXPECT_EQ(t.material[1], 1u);           // material index
    EXPECT_EQ(t.material[2], 0x0003u);      // tags, low half
    EXPECT_EQ(t.material[3], 0x0005u);      // tags, high half
}

// Seen from behind, a double-sided surface faces the viewer: its normal is
// turned around and the word says it is a back face. One of the quad's two
// windings is a back face whichever way the window's y runs.
TEST_F(MaterialQuadTest, DoubleSidedBackFaceTurnsItsNormalAround)
{
    // For each winding, the single-sided draw keeps +z and never sets the bit. The double-sided
    // draw reads -z exactly when the bit is set.
    for (bool mirror : {false, true}) {
        const QuadTexel single = draw(plainRecord(0), mirror);
        const QuadTexel both = draw(plainRecord(kFlagDoubleSided), mirror);
        EXPECT_NEAR(decodeNormal(single.normal)[2], 1.0f, 1e-3f) << "mirrored " << mirror;
        const bool back = ((both.normal >> 24) & kAttributeBackFace) != 0;
        EXPECT_NEAR(decodeNormal(both.normal)[2], back ? -1.0f : 1.0f, 1e-3f) << "mirrored " << mirror;
        EXPECT_EQ((single.normal >> 24) & kAttributeBackFace, 0u);
    }
    // Two more draws compare the bit across the two windings.
    const bool plainBack = (draw(plainRecord(kFlagDoubleSided), false).normal >> 24) & kAttributeBackFace;
    const bool mirroredBack = (draw(plainRecord(kFlagDoubleSided), true).normal >> 24) & kAttributeBackFace;
    EXPECT_NE(plainBack, mirroredBack) << "exactly one winding is a back face";
}

// Each colour texture scales its own terms: albedo the colour, emissive the
// emission, metallic-roughness roughness by green and metalness by blue; a
// record names them by index, and an index beyond the array reads nothing.
// The quad faces z, so tri-planar mapping reads its xy projection alone.
TEST_F(MaterialQuadTest, ColourTexturesScaleTheirOwnTerms)
{
    // 1 x 1 textures, every channel different (values in 255ths).
    const uint8_t first[4] = {128, 64, 192, 51}, second[4] = {255, 102, 26, 204};
    Texture* textures[2];
    for (int i = 0; i < 2; ++i) {
        textures[i] = keep(txtCreate("material texture", TEXTURE_2D, 1, 1, RGBA8));
        glTextureSubImage2D(textures[i]->glName, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, i == 0 ? first : second);
    }
    // Channel c of a texel, scaled to 0..1.
    const auto unit = [](const uint8_t* texel, int c) { return float(texel[c]) / 255.0f; };
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        const char* name;
        int32_t albedo, emissive, metallicRoughness;
        const uint8_t *albedoTexel, *emissiveTexel, *mrTexel;  // null: the term is not scaled
    };
    // Worked example, "all three": albedo from the second texel (255, 102, 26, 204) gives (0.25,
    // 0.2, about 0.0765, 0.8). Roughness 0.6 x 102/255 = 0.24 packs as 61, and metalness 0.3 x
    // 26/255, about 0.0306, packs as 8.
    const Case cases[] = {
        {"albedo", 0, -1, -1, first, nullptr, nullptr},
        {"emissive", -1, 0, -1, nullptr, first, nullptr},
        {"metallic roughness", -1, -1, 0, nullptr, nullptr, first},
        {"albedo and emissive, listed the other way round", 1, 0, -1, second, first, nullptr},
        {"all three", 1, 0, 1, second, first, second},
        {"an index beyond the array", 16, -1, -1, nullptr, nullptr, nullptr},
    };
    // Every case runs planar and tri-planar. With 1 x 1 textures both mappings read the same
    // texel, so the expected values are shared.
    for (uint32_t flags : {0u, kFlagTriplanar}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", tri-planar" : ", planar"));
            MaterialRecordGPU record = plainRecord(flags);
            // Non-zero green and blue emission let the emissive texture's scaling show on all
            // three channels.
            record.emissive[1] = 0.5f;
            record.emissive[2] = 0.25f;
            record.albedo = c.albedo;
            record.emissiveTexture = c.emissive;
            record.metallicRoughness = c.metallicRoughness;
            const QuadTexel t = draw(record, false, {textures[0], textures[1]});
            for (int ch = 0; ch < 4; ++ch) {
                const float diffuse = ch < 3 ? record.diffuse[ch] : 1.0f;
                const float factor = c.albedoTexel ? unit(c.albedoTexel, ch) : one[ch];
                EXPECT_NEAR(t.albedo[ch], diffuse * factor, 2e-3f) << "albedo " << ch;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const float factor = c.emissiveTexel ? unit(c.emissiveTexel, ch) : 1.0f;
                // Base emission times emissiveFactor 2 times the texel. Example: green with the
                // first texture is 0.5 x 2 x 64/255, about 0.251.
                EXPECT_NEAR(t.emissive[ch], record.emissive[ch] * 2.0f * factor, 4e-3f) << "emissive " << ch;
            }
            // The texel's green channel scales roughness and its blue channel scales metalness.
            const float roughness = 0.6f * (c.mrTexel ? unit(c.mrTexel, 1) : 1.0f);
            const float metalness = 0.3f * (c.mrTexel ? unit(c.mrTexel, 2) : 1.0f);
            EXPECT_EQ(t.material[0] & 0xFFu, uint32_t(std::lround(metalness * 255.0f)));
            EXPECT_EQ(t.material[0] >> 8, uint32_t(std::lround(roughness * 255.0f)));
            EXPECT_NEAR(decodeNormal(t.normal)[2], 1.0f, 1e-3f);
        }
    }

    // Tri-planar, the xy projection's coordinates pick the texel: scaled by 6
    // in x the texel centre's x of 0.125 falls on the second of two texels,
    // where the zy projection (z is 0 on the quad) would read the first.
    Texture* pair = keep(txtCreate("material texture pair", TEXTURE_2D, 2, 1, RGBA8));
    const uint8_t texels[8] = {first[0], first[1], first[2], first[3], second[0], second[1], second[2], second[3]};
    glTextureSubImage2D(pair->glName, 0, 0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Nearest filtering makes x = 0.125 x 6 = 0.75 pick the whole second texel instead of a blend
    // of both.
    glTextureParameteri(pair->glName, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(pair->glName, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    MaterialRecordGPU record = plainRecord(kFlagTriplanar);
    record.triplanar[0] = 6.0f;
    record.albedo = 0;
    const QuadTexel t = draw(record, false, {pair});
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(t.albedo[ch], record.diffuse[ch] * unit(second, ch), 2e-3f) << "albedo " << ch;
}

// Tri-planar mapping reads the object-space position in the zy, xz and xy
// planes, weighted by the fourth powers of the normal's x, y and z. At the
// texel read, (x, y, z) is (0.125, -0.125, 0); scaled by (6, 2, 1) into a
// 2 x 2 texture (nearest, repeated) the zy plane falls on texel (0, 1), xz on
// (1, 0) and xy on (1, 1), so each plane, and a blend of two, shows.
TEST_F(MaterialQuadTest, TriplanarWeightsEachPlaneByTheNormal)
{
    // In row order, the texels are (0,0) black, (1,0) red, (0,1) green and (1,1) blue. The colour
    // read thus names the plane: zy green, xz red, xy blue.
    const uint8_t texels[4][4] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    Texture* quadrants = keep(txtCreate("material texture quadrants", TEXTURE_2D, 2, 2, RGBA8));
    glTextureSubImage2D(quadrants->glName, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTextureParameteri(quadrants->glName, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(quadrants->glName, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    struct Case {
        const char* name;
        float normal[3];
        float expected[3];  // the texture's factor on red, green, blue
    };
    // (0.8, 0.6, 0): fourth powers 0.4096 and 0.1296, weights 0.7596 and 0.2404.
    const Case cases[] = {
        {"along x: the zy plane", {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {"along -y: the xz plane", {0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"along z: the xy plane", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
        {"between x and y: mostly zy, some xz", {0.8f, 0.6f, 0.0f}, {0.2404f, 0.7596f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialRecordGPU record = plainRecord(kFlagTriplanar);
        // White diffuse makes the albedo equal to the texture's factor.
        record.diffuse[0] = record.diffuse[1] = record.diffuse[2] = 1.0f;
        record.triplanar[0] = 6.0f;
        record.triplanar[1] = 2.0f;
        record.triplanar[2] = 1.0f;
        record.albedo = 0;
        // c.normal goes on every corner, steering the tri-planar weights while the quad still
        // covers the target.
        const QuadTexel t = draw(record, false, {quadrants}, c.normal);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(t.albedo[ch], c.expected[ch], 4e-3f) << "albedo " << ch;
    }
}

// A normal map's tangent-space normal tilts along the directions in which the
// texture's u and v grow on the surface: on the quad u grows with x and v
// against y. With tri-planar mapping the quad (facing z) takes the xy
// projection, whose u grows with x and v with y.
TEST_F(MaterialQuadTest, NormalMapTiltsAlongTheTexturesDirections)
{
    struct Case {
        const char* name;
        uint8_t texel[4];  // tangent-space normal, 0..255 for -1..1
        uint32_t flags;
        float expected[3];
    };
    // 0.6 * 127.5 + 127.5 = 204, 0.8 -> 229.5: the decoded normal is close to (0.6, 0, 0.8).
    const Case cases[] = {
        {"u", {204, 128, 230, 255}, 0, {0.6f, 0.0f, 0.8f}},
        {"v", {128, 204, 230, 255}, 0, {0.0f, -0.6f, 0.8f}},
        {"tri-planar u", {204, 128, 230, 255}, kFlagTriplanar, {0.6f, 0.0f, 0.8f}},
        {"tri-planar v", {128, 204, 230, 255}, kFlagTriplanar, {0.0f, 0.6f, 0.8f}},
    };
    // The map alone, and after an albedo texture (a white one: the normal
    // comes from the map's own texel whatever else the record reads).
    const uint8_t white[4] = {255, 255, 255, 255};
    Texture* albedo = keep(txtCreate("albedo", TEXTURE_2D, 1, 1, RGBA8));
    glTextureSubImage2D(albedo->glName, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    for (const Case& c : cases) {
        Texture* map = keep(txtCreate("normal map", TEXTURE_2D, 1, 1, RGBA8));
        glTextureSubImage2D(map->glName, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c.texel);
        for (bool withAlbedo : {false, true}) {
            MaterialRecordGPU record = plainRecord(c.flags);
            // With an albedo texture, the albedo takes element 0 and the map element 1, matching
            // the order of the vector built below.
            record.normal = withAlbedo ? 1 : 0;
            record.albedo = withAlbedo ? 0 : -1;
            const std::vector<Texture*> textures = withAlbedo ? std::vector<Texture*>{albedo, map} : std::vector{map};
            // The 0.02 tolerance covers 8-bit quantisation; for example, 230 decodes to about
            // 0.804.
            const auto n = decodeNormal(draw(record, false, textures).normal);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(n[i], c.expected[i], 0.02f)
                    << c.name << (withAlbedo ? ", with albedo" : "") << " component " << i;
        }
    }
}

TEST_F(MaterialGLTest, JsonListsTheGUniformsOfClones)
{
    Material* flat = MaterialManager::findRootMaterial("flat");
    std::unique_ptr<Material> clone(Material::Clone(flat));
    // The clone gets its own name so it can be found in the listing.
    clone->name = "glossy";
    // A program with "g" uniforms of the three listed types and one other.
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("gprogram", kFullScreenVertex,
        "#version 460\nuniform float gShine;\nuniform int gCount;\nuniform vec4 gTint;\nuniform vec2 gOther;\n"
        "uniform float shine;\nout vec4 result;\n"
        "void main() { result = gTint * gShine * float(gCount) + vec4(gOther, shine, 0.0); }\n", {}));
    const float shine = 0.5f;
    const int32_t count = 3;
    const float tint[4] = {1, 2, 3, 4};
    // Only three uniforms get values. gOther stays unset, and shine lacks the g prefix.
    shaderSetUniformValue(program, "gShine", UniformFloat, &shine, 4);
    shaderSetUniformValue(program, "gCount", UniformInt, &count, 4);
    shaderSetUniformValue(program, "gTint", UniformVec4, tint, 16);
    ShaderProgram* ownDeferred = clone->deferredProgram;
    // The swapped program is the one materialsJsonText reads for the clone's prepass entry.
    clone->deferredProgram = program;
    flat->clones.push_back(clone.get());

    const nlohmann::json document = nlohmann::json::parse(materialsJsonText());
    // Registration and the program swap are undone right after parsing, before any ASSERT can
    // return early. The root therefore never keeps a pointer to the clone destroyed at the end of
    // the test.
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
    // Four entries: the three valued uniforms plus gOther. shine is not among them.
    ASSERT_EQ(params.size(), 4u) << glossy.dump();
    for (const nlohmann::json& param : params) {
        const std::string name = param["name"];
        // Scalars keep their set values (0.5, 3), and a vec4 splits into value_x to value_w.
        // gOther, a vec2, carries only its name.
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
