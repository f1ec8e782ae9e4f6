#include "components/scene/vertex_modifier.h"

#include "../../renderer/deferred_fixture.h"
#include "engine/api/texture.h"
#include "engine/event_log.h"
#include "graph/cvar_json.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene/curve_texture.h"
#include "scene/material.h"
#include "buffer_label.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kNoise = 48;
constexpr int32_t kTwist = 49;
constexpr int32_t kCustom = 50;
constexpr int32_t kUV = 51;
constexpr int32_t kDisplace = 52;
constexpr int32_t kTextureDisplace = 53;
constexpr int32_t kPrimitive = 36;
constexpr int32_t kSceneGroup = 62;

// Hears which of its inputs changed.
class Listener : public PayloadSource {
public:
    using PayloadSource::PayloadSource;
    void OnInputChanged(int32_t pinId) override { changed.push_back(pinId); }
    std::vector<int32_t> changed;
};

class VertexModifierGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        curveTextureNextRow = 0;
        materialTableReset();
    }

    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        EngineComponent* component = makeSceneComponent(project, typeId, name);
        component->OnConfigurationLoaded();
        return component;
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    static ModifierInjection& recordOf(EngineComponent* modifier)
    {
        const OutputPin* vm = modifier->outputs.at(0);
        EXPECT_EQ(vm->name, "vm");
        EXPECT_EQ(vm->type, PinType::VertexModifier);
        return *static_cast<ModifierInjection*>(vm->payload);
    }
    // Runs the modifier's Update and (with a draw callback) its callback with
    // the item's own matrix; answers the block as the GL buffer holds it.
    static std::vector<uint8_t> fill(EngineComponent* modifier)
    {
        RenderList list;
        modifier->Update(list, Timestep{});
        for (RenderItem& item : list.items)
            item.callback(nullptr, &item.matrix, Renderer::Deferred, Timestep{});
        const GFXAPI::Buffer* block = recordOf(modifier).parameterBlock;
        EXPECT_NE(block, nullptr);
        std::vector<uint8_t> bytes(block->size);
        gl::glGetNamedBufferSubData(block->glName, 0, gl::GLsizeiptr(bytes.size()), bytes.data());
        EXPECT_EQ(std::memcmp(bytes.data(), block->cpu, bytes.size()), 0) << "upload differs from the CPU copy";
        return bytes;
    }
    static float floatAt(const std::vector<uint8_t>& block, size_t offset)
    {
        float value;
        std::memcpy(&value, block.data() + offset, 4);
        return value;
    }
    static int32_t intAt(const std::vector<uint8_t>& block, size_t offset)
    {
        int32_t value;
        std::memcpy(&value, block.data() + offset, 4);
        return value;
    }
    static void expectIdentity(const std::vector<uint8_t>& block, size_t offset)
    {
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(floatAt(block, offset + size_t(i) * 4), i % 5 == 0 ? 1.0f : 0.0f) << offset << " " << i;
    }

    LinkProject project;
};

}  // namespace

TEST_F(VertexModifierGLTest, NoiseDefaultsFillTheBlock)
{
    EngineComponent* noise = make(kNoise, "Noise1");
    EXPECT_EQ(recordOf(noise).name, "vertexmodifiernoisefx/Noise1");
    const std::vector<uint8_t> block = fill(noise);
    ASSERT_EQ(block.size(), 480u);  // 472 filled, the std140 tail bound with it
    for (size_t matrix = 0; matrix < 6; ++matrix)
        expectIdentity(block, matrix * 64);
    struct Field {
        size_t offset;
        float value;
        bool isInt;
    };
    const Field fields[] = {
        {384, 0.0f, false}, {396, 0.0f, false}, {400, 1.0f, false}, {404, 1.0f, false}, {408, 1.0f, false},
        {412, 0, true},     {416, 1.0f, false}, {420, 1.0f, false}, {424, 1.0f, false}, {428, 0, true},
        {432, 0.0f, false}, {444, 1, true},     {448, 1.0f, false}, {452, 1.0f, false}, {456, 1.0f, false},
        {460, 0, true},     {464, 0.5f, false}, {468, 0, true},
    };
    for (const Field& field : fields) {
        if (field.isInt)
            EXPECT_EQ(intAt(block, field.offset), int32_t(field.value)) << field.offset;
        else
            EXPECT_EQ(floatAt(block, field.offset), field.value) << field.offset;
    }
    // Stage 0, with the block, once loaded.
    EXPECT_EQ(recordOf(noise).stage, 0);
    EXPECT_EQ(recordOf(noise).parameterBlock->size, 480u);
}

TEST_F(VertexModifierGLTest, MatricesFollowTheModifierAndItsParent)
{
    EngineComponent* noise = make(kNoise, "Noise");
    parameter(noise, "Position")->SetVec3({1.0f, 2.0f, 3.0f});
    parameter(noise, "Rotation")->SetVec3({0.0f, 90.0f, 0.0f});
    RenderList list;
    noise->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    const Matrix M = list.items[0].matrix;
    EXPECT_EQ(M.TranslationVec3().x, 1.0f);
    // A parent moves the item: W = T(0, 0, 10) M.
    Matrix W = M;
    W.m[11] += 10.0f;
    list.items[0].callback(nullptr, &W, Renderer::Deferred, Timestep{});
    const uint8_t* cpu = recordOf(noise).parameterBlock->cpu;
    Matrix stored[6];
    for (size_t i = 0; i < 6; ++i)
        std::memcpy(stored[i].m, cpu + i * 64, 64);
    // inverse(M) W maps the object into the modifier's frame: here a shift
    // by the parent's translation, turned by M's inverse rotation.
    Matrix expected;
    Matrix::AffineInverse(M, expected);
    Matrix product;
    Matrix::Multiply(W, product, expected);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(stored[1].m[i], W.m[i], 1e-6f) << i;
        EXPECT_NEAR(stored[2].m[i], M.m[i], 1e-6f) << i;
        EXPECT_NEAR(stored[4].m[i], product.m[i], 1e-5f) << i;
    }
    // The parent's shift along world z is x in the modifier's turned frame.
    EXPECT_NEAR(stored[4].TranslationVec3().x, -10.0f, 1e-5f);
    // Each block's inverses undo their matrices.
    for (size_t pair : {size_t(0), size_t(2), size_t(4)}) {
        const size_t a = pair == 0 ? 1 : pair;
        const size_t b = pair == 0 ? 0 : pair + 1;
        Matrix identity;
        Matrix::Multiply(stored[a], identity, stored[b]);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(identity.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << pair << " " << i;
    }
}

TEST_F(VertexModifierGLTest, ClassFieldsLandAtTheirOffsets)
{
    GFXAPI::Texture image;
    image.fromFile = true;
    ResourceManagerStorage::AddTexture(CurrentStorage, "ramp.png", &image);

    struct Setting {
        const char* name;
        std::vector<float> value;
        const char* text;
    };
    struct Check {
        size_t offset;
        float value;  // compared as an int where isInt
        bool isInt;
    };
    struct Case {
        int32_t type;
        std::vector<Setting> settings;
        size_t size;
        std::vector<Check> checks;
    };
    const std::vector<Case> cases = {
        {kTwist,
         {{"Angle", {10}, nullptr}, {"Blend Mode", {1}, nullptr}, {"Twist Axis", {0, 1, 0}, nullptr}},
         448,
         {{396, 0.17453292f, false}, {412, 1, true}, {388, 1.0f, false}, {392, 0.0f, false}, {416, 1.0f, false},
          {432, 0, true}}},
        {kTwist, {{"Blend Mode", {0.99f}, nullptr}, {"Inverse Falloff", {0.6f}, nullptr}}, 448,
         {{412, 0, true}, {432, 1, true}}},
        // No texture: record 0.
        {kTextureDisplace, {{"Strength", {1, 2, 3}, nullptr}, {"Scale", {4, 5}, nullptr}}, 496,
         {{452, 0, true}, {480, 0, true}, {384, 1.0f, false}, {392, 3.0f, false}, {396, 0.5f, false},
          {400, 4.0f, false}, {404, 5.0f, false}, {408, 0.0f, false}, {464, 2, true}, {492, 1.0f, false}}},
        {kTextureDisplace,
         {{"Texture", {}, "ramp.png"}, {"UV Mapping Plane", {1}, nullptr}, {"Smooth Displacement", {1}, nullptr},
          {"Radial Mapping", {1}, nullptr}, {"Absolute Value", {1}, nullptr}},
         496,
         {{452, 1, true}, {480, 1, true}, {464, 1, true}, {460, 1, true}, {456, 1, true}, {444, 1, true}}},
        // Shift (0.5, 0): the identity with 0.5 in row 0, column 3.
        {kUV, {{"Shift", {0.5f, 0}, nullptr}}, 80,
         {{0, 1.0f, false}, {12, 0.5f, false}, {20, 1.0f, false}, {28, 0.0f, false}, {40, 1.0f, false},
          {60, 1.0f, false}, {64, 0, true}, {68, 0, true}}},
        // Scale, then rotation (90 degrees about z), then shift.
        {kUV,
         {{"Scale", {2, 3}, nullptr},
          {"Rotation", {0, 0, 90}, nullptr},
          {"Override Original", {1}, nullptr},
          {"Override Mode", {3}, nullptr}},
         80,
         {{64, 1, true}, {68, 3, true}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        materialTableReset();
        EngineComponent* modifier = make(c.type, "Modifier" + std::to_string(index));
        for (const Setting& setting : c.settings) {
            Cvar* cvar = parameter(modifier, setting.name);
            if (setting.text)
                cvar->text = setting.text;
            std::copy(setting.value.begin(), setting.value.end(), cvar->value);
        }
        // The factory made the GL buffer, bearing the block's "{class}/{component}" name.
        EXPECT_EQ(bufferLabel(recordOf(modifier).parameterBlock), recordOf(modifier).name);
        const std::vector<uint8_t> block = fill(modifier);
        EXPECT_EQ(block.size(), c.size);
        for (const Check& check : c.checks) {
            if (check.isInt)
                EXPECT_EQ(intAt(block, check.offset), int32_t(check.value)) << check.offset;
            else
                EXPECT_NEAR(floatAt(block, check.offset), check.value, 1e-6f) << check.offset;
        }
        if (c.type == kUV && index == 6) {
            // R diag(2, 3): x goes to y scaled by 2, y to -x scaled by 3.
            EXPECT_NEAR(floatAt(block, 0), 0.0f, 1e-6f);
            EXPECT_NEAR(floatAt(block, 4), -3.0f, 1e-6f);
            EXPECT_NEAR(floatAt(block, 16), 2.0f, 1e-6f);
            // The switch is one byte.
            EXPECT_EQ(block[64], 1);
            EXPECT_EQ(block[65] | block[66] | block[67], 0);
        }
    }
    // The texture reached the frame's material table as an albedo.
    EXPECT_EQ(materialTable[1].albedoTexture, &image);
}

TEST_F(VertexModifierGLTest, TextureClampModeIsNotInTheBlock)
{
    EngineComponent* modifier = make(kTextureDisplace, "Displace");
    const std::vector<uint8_t> clamped = fill(modifier);
    parameter(modifier, "Texture Clamp Mode")->value[0] = 1.0f;
    curveTextureNextRow = 0;
    EXPECT_EQ(fill(modifier), clamped);
}

TEST_F(VertexModifierGLTest, EveryDrawCallbackTakesANewCurveRow)
{
    EngineComponent* twist = make(kTwist, "Twist");
    RenderList list;
    twist->Update(list, Timestep{});
    for (int32_t pass = 0; pass < 3; ++pass) {
        list.items[0].callback(nullptr, &list.items[0].matrix, Renderer::Deferred, Timestep{});
        EXPECT_EQ(intAt(std::vector<uint8_t>(recordOf(twist).parameterBlock->cpu,
                                             recordOf(twist).parameterBlock->cpu + 448),
                        428),
                  pass);
    }
}

TEST_F(VertexModifierGLTest, UVStageMovesTheApplyTemplateAndTellsTheHosts)
{
    EngineComponent* uv = makeSceneComponent(project, kUV, "UV");
    // Before loading: the block but no templates.
    EXPECT_TRUE(recordOf(uv).applyTemplate.empty());
    ASSERT_NE(recordOf(uv).parameterBlock, nullptr);
    uv->OnConfigurationLoaded();
    EXPECT_EQ(recordOf(uv).stage, 1);
    EXPECT_NE(recordOf(uv).applyTemplate.find("vertex_modifier_uv_apply({Name}_params, vtx_input);"),
              std::string::npos);

    auto* host = project.adopt(new Listener("host"));
    InputPin* vm = host->AddInput("vm", {PinType::VertexModifier}, true);
    LinkProject::link(vm, uv->outputs.at(0)->id);

    Cvar* stage = parameter(uv, "Stage");
    stage->value[0] = 0.0f;
    uv->OnParameterChanged(stage);
    EXPECT_EQ(recordOf(uv).stage, 0);
    EXPECT_EQ(host->changed, std::vector<int32_t>{vm->id});
    fill(uv);
    fill(uv);
    EXPECT_EQ(recordOf(uv).stage, 0);
    // Another parameter changes nothing for the hosts.
    uv->OnParameterChanged(parameter(uv, "Shift"));
    EXPECT_EQ(host->changed.size(), 1u);

    stage->value[0] = 1.0f;
    uv->OnParameterChanged(stage);
    EXPECT_EQ(recordOf(uv).stage, 1);
    EXPECT_EQ(host->changed.size(), 2u);
}

TEST_F(VertexModifierGLTest, DisplaceBlockWithAndWithoutTexture)
{
    EngineComponent* displace = make(kDisplace, "Displace");
    EXPECT_EQ(recordOf(displace).stage, 1);
    EXPECT_NE(recordOf(displace).applyTemplate.find("p += n * b * {Name}_params.strength;"), std::string::npos);
    parameter(displace, "Strength")->SetVec3({0.0f, 0.2f, 0.0f});
    parameter(displace, "Normal Scale")->value[0] = 3.0f;
    parameter(displace, "Texture")->text = "missing";

    std::vector<uint8_t> block = fill(displace);
    ASSERT_EQ(block.size(), 32u);
    EXPECT_EQ(intAt(block, 0), 0);
    EXPECT_EQ(floatAt(block, 4), 1.0f);
    for (size_t offset : {16, 20, 24})
        EXPECT_EQ(floatAt(block, offset), 0.0f);

    GFXAPI::Texture image;
    ResourceManagerStorage::AddTexture(CurrentStorage, "missing", &image);
    materialTableReset();
    block = fill(displace);
    EXPECT_GE(intAt(block, 0), 1);
    EXPECT_EQ(materialTable[intAt(block, 0)].albedoTexture, &image);
    EXPECT_EQ(floatAt(block, 4), 3.0f);
    EXPECT_FLOAT_EQ(floatAt(block, 20), 0.2f);
    EXPECT_EQ(floatAt(block, 8) + floatAt(block, 12) + floatAt(block, 28), 0.0f);
}

TEST_F(VertexModifierGLTest, CustomLoadsTheFloatPhaseAndRebuildsOnceAfterTyping)
{
    std::string saved;
    {
        EngineComponent* earlier = makeSceneComponent(project, kCustom, "Custom");
        parameter(earlier, "Noise Phase 3D")->value[0] = 5.0f;
        parameter(earlier, "program")->text = "vtx_input.pos += {Name}_params.scale;";
        saved = CvarTreeToJson(earlier->GetParameterTree());
    }
    // As the graph loader does: factory, saved values, loaded.
    EngineComponent* custom = makeSceneComponent(project, kCustom, "Custom");
    ASSERT_NE(CvarTreeLoadFromJson(saved, 2, custom->GetParameterTree()), nullptr);
    custom->OnConfigurationLoaded();

    // One "Noise Phase 3D" in the tree: the float.
    int phases = 0;
    for (const Cvar* cvar : custom->GetParameterTree()->cvars)
        phases += cvar->name == "Noise Phase 3D" ? 1 : 0;
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(parameter(custom, "Noise Phase 3D")->type, CvarType::Float);
    EXPECT_EQ(recordOf(custom).applyTemplate, "vtx_input.pos += {Name}_params.scale;");
    EXPECT_EQ(recordOf(custom).stage, 1);

    const std::vector<uint8_t> block = fill(custom);
    ASSERT_EQ(block.size(), 48u);
    const float expected[12] = {0, 0, 0, 5, 1, 1, 1, 0, 1, 1, 1, 0};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(floatAt(block, i * 4), expected[i]) << i;

    auto* host = project.adopt(new Listener("host"));
    InputPin* vm = host->AddInput("vm", {PinType::VertexModifier}, true);
    LinkProject::link(vm, custom->outputs.at(0)->id);
    Cvar* program = parameter(custom, "program");
    int frame = 0;
    std::vector<int> rebuildFrames;
    auto evaluate = [&]() {
        RenderList list;
        custom->Update(list, Timestep{});
        ++frame;
        if (host->changed.size() > rebuildFrames.size())
            rebuildFrames.push_back(frame);
    };
    for (int i = 0; i < 10; ++i) {
        program->text = "vtx_input.pos *= 1.0" + std::string(size_t(i), '0') + ";";
        custom->OnParameterChanged(program);
        evaluate();
    }
    const std::string typed = program->text;
    EXPECT_EQ(recordOf(custom).applyTemplate, "vtx_input.pos += {Name}_params.scale;");
    for (int i = 0; i < 60; ++i)
        evaluate();
    // The last edit came before frame 10; its 50th evaluated frame is 59.
    EXPECT_EQ(rebuildFrames, std::vector<int>{59});
    EXPECT_EQ(recordOf(custom).applyTemplate, typed);
}

// ---- In a host's programs ----

namespace {

// A primitive hung under a group that a root pulls into every frame; every
// item of the frame is drawn into the G-buffer in list order, modifiers first.
class ModifiedPrimitiveGLTest : public VertexModifierGLTest {
protected:
    void SetUp() override
    {
        VertexModifierGLTest::SetUp();
        root = project.adopt(new FrameRoot);
        group = makeSceneComponent(project, kSceneGroup, "Group");
        primitive = makeSceneComponent(project, kPrimitive, "Shape");
        LinkProject::link(group->childPin, primitive->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
    }

    Material* slotMaterial()
    {
        const CvarTreeNode* materials = primitive->GetParameterTree()->children.at(0);
        return CvarTreeNode::FindCvar("material", materials->children.at(0))->material;
    }
    void link(const std::vector<EngineComponent*>& modifiers)
    {
        InputPin* vm = primitive->FindInput("vm");
        vm->connections.clear();
        for (EngineComponent* modifier : modifiers)
            LinkProject::link(vm, modifier->outputs.at(0)->id);
        primitive->OnInputConnected(vm->id);
        // The splice runs in the 50th update after the link change.
        for (int i = 0; i < 49; ++i) {
            RenderList list;
            primitive->Update(list, Timestep{});
        }
    }
    // One frame; answers the count of covered pixels in a band across the centre.
    size_t frame(const Camera& camera)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        curveTextureNextRow = 0;
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
        }
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
        const std::vector<float> band =
            readRegion<float>(set()->color[set()->parity], 0, 540 - 32, 1920, 64, gl::GL_RGBA, gl::GL_FLOAT, 4);
        size_t covered = 0;
        for (size_t i = 0; i < band.size(); i += 4)
            covered += band[i] + band[i + 1] + band[i + 2] > 0.0f ? 1 : 0;
        return covered;
    }

    // A unit icosphere in front of the camera, drawn without modifiers;
    // answers its covered pixels.
    size_t unmodifiedSphere(const Camera& camera)
    {
        Cvar* type = CvarTreeNode::FindCvar("type", primitive->GetParameterTree());
        type->value[0] = 9.0f;  // icosphere
        CvarTreeNode::FindCvar("subdivisions 1", primitive->GetParameterTree())->value[0] = 3.0f;
        CvarTreeNode::FindCvar("radius 1", primitive->GetParameterTree())->value[0] = 1.0f;
        primitive->OnParameterChanged(type);
        CvarTreeNode::FindCvar("position", primitive->GetParameterTree())->SetVec3({0.0f, 0.0f, 8.0f});
        link({});
        return frame(camera);
    }
    // A 4 x 4 texture whose red channel is `red` in every level (the
    // table's sampler reads mipmaps), known to the storage by its name.
    static void addRedTexture(const char* name, float red)
    {
        GFXAPI::Texture* texture = GFXAPI::txtCreateWithMips(name, 4, 4);
        for (gl::GLint level = 0; level < 3; ++level)
            gl::glClearTexImage(texture->glName, level, gl::GL_RED, gl::GL_FLOAT, &red);
        ResourceManagerStorage::AddTexture(CurrentStorage, name, texture);
    }

    FrameRoot* root = nullptr;
    EngineComponent* group = nullptr;
    EngineComponent* primitive = nullptr;
};

}  // namespace

TEST_F(ModifiedPrimitiveGLTest, EveryModifierTemplateCompilesInTheMaterialPrograms)
{
    std::vector<EngineComponent*> modifiers;
    for (int32_t type : {kNoise, kTwist, kCustom, kUV, kDisplace, kTextureDisplace})
        modifiers.push_back(make(type, "Modifier" + std::to_string(type)));
    parameter(modifiers[2], "program")->text = "vtx_input.pos += {Name}_params.scale * {Name}_params.noise_phase.w;";
    modifiers[2]->OnConfigurationLoaded();
    // Two of a kind include their file once.
    modifiers.push_back(make(kNoise, "Second noise"));
    link(modifiers);
    parameter(primitive, "position")->SetVec3({0.0f, 0.0f, 30.0f});
    frame(frontCamera());
    for (MaterialPass pass : {MATERIAL_PASS_DEFERRED, MATERIAL_PASS_SHADOWMAP}) {
        ShaderProgram* program = slotMaterial()->GetProgram(pass);
        ASSERT_NE(program, nullptr) << eventLog().text;
        EXPECT_EQ(program->error, 0);
        for (size_t i = 0; i < modifiers.size(); ++i)
            EXPECT_EQ(program->uniformBlocks.count(modifierLinkPrefix(i)), 1u) << i << "\n" << eventLog().text;
    }
}

TEST_F(ModifiedPrimitiveGLTest, NoiseModifierMovesTheSurface)
{
    const Camera camera = frontCamera();
    const size_t plain = unmodifiedSphere(camera);
    ASSERT_GT(plain, 1000u);
    EXPECT_EQ(frame(camera), plain);

    EngineComponent* noise = make(kNoise, "Noise");
    parameter(noise, "Radius")->SetVec3({10.0f, 10.0f, 10.0f});
    parameter(noise, "Noise Scale")->SetVec3({1.5f, 1.5f, 1.5f});
    parameter(noise, "Noise Base")->value[0] = 0.0f;  // outwards only
    link({noise});
    const size_t moved = frame(camera);
    EXPECT_GT(moved, plain + plain / 10) << plain;

    // Nothing outside the falloff radius moves.
    parameter(noise, "Position")->SetVec3({100.0f, 0.0f, 0.0f});
    parameter(noise, "Radius")->SetVec3({1.0f, 1.0f, 1.0f});
    EXPECT_EQ(frame(camera), plain);
}

TEST_F(ModifiedPrimitiveGLTest, DefaultCustomProgramLeavesTheSurfaceAsItWas)
{
    const Camera camera = frontCamera();
    const size_t plain = unmodifiedSphere(camera);
    ASSERT_GT(plain, 1000u);
    EngineComponent* custom = make(kCustom, "Custom");
    EXPECT_EQ(recordOf(custom).applyTemplate, "\n\n");
    link({custom});
    EXPECT_EQ(frame(camera), plain);
    ShaderProgram* program = slotMaterial()->GetProgram(MATERIAL_PASS_DEFERRED);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->error, 0);
    EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"), "\n\n");
}

TEST_F(ModifiedPrimitiveGLTest, CustomProgramThatFailsKeepsThePreviousProgram)
{
    EngineComponent* custom = make(kCustom, "Custom");
    link({custom});
    parameter(primitive, "position")->SetVec3({0.0f, 0.0f, 30.0f});
    frame(frontCamera());
    ShaderProgram* before = slotMaterial()->GetProgram(MATERIAL_PASS_DEFERRED);
    ASSERT_NE(before, nullptr);
    const gl::GLuint glProgram = before->glProgram;

    Cvar* program = parameter(custom, "program");
    program->text = "this is not GLSL;";
    custom->OnParameterChanged(program);
    for (int i = 0; i < 50; ++i) {
        RenderList list;
        custom->Update(list, Timestep{});
    }
    EventLog::Clear();
    for (int i = 0; i < 50; ++i) {
        RenderList list;
        primitive->Update(list, Timestep{});
    }
    frame(frontCamera());
    ShaderProgram* after = slotMaterial()->GetProgram(MATERIAL_PASS_DEFERRED);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->glProgram, glProgram);
    // The compiler's own words reach the event log.
    EXPECT_NE(eventLog().text.find("reserved word `this'"), std::string::npos) << eventLog().text;
}

// The modifiers that read a texture in the vertex stage draw on llvmpipe
// (its compiler crashed on a sampler array indexed by a value the shader
// reads) and move the surface by what they read; the UV one moves nothing.
TEST_F(ModifiedPrimitiveGLTest, TextureReadingModifiersDrawAndMoveTheSurface)
{
    const Camera camera = frontCamera();
    const size_t plain = unmodifiedSphere(camera);
    ASSERT_GT(plain, 1000u);

    addRedTexture("vm white", 1.0f);

    struct Case {
        const char* name;
        int32_t type;
        std::vector<std::pair<const char*, Vec3>> vectors;
        std::vector<std::pair<const char*, float>> floats;
        bool moves;
    };
    const Case cases[] = {
        {"uv", kUV, {{"Rotation", {0.0f, 0.0f, 30.0f}}}, {{"Override Original", 1.0f}}, false},
        // p += n * red * strength
        {"displace", kDisplace, {{"Strength", {0.5f, 0.5f, 0.5f}}}, {}, true},
        // along the normal by (red - base) * falloff * strength, centred on
        // the sphere with a wide radius
        {"texture displace", kTextureDisplace,
         {{"Strength", {0.5f, 0.5f, 0.5f}}, {"Radius", {100.0f, 100.0f, 100.0f}}, {"Position", {0.0f, 0.0f, 8.0f}}},
         {{"Noise Base", 0.0f}, {"Smooth Displacement", 1.0f}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineComponent* modifier = make(c.type, c.name);
        for (const auto& [name, value] : c.vectors)
            parameter(modifier, name)->SetVec3(value);
        for (const auto& [name, value] : c.floats)
            parameter(modifier, name)->value[0] = value;
        if (c.type != kUV)
            parameter(modifier, "Texture")->text = "vm white";
        link({modifier});
        const size_t drawn = frame(camera);
        ShaderProgram* program = slotMaterial()->GetProgram(MATERIAL_PASS_DEFERRED);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->error, 0) << eventLog().text;
        // The covered band widens with the sphere.
        if (c.moves)
            EXPECT_GT(drawn, plain + plain / 5) << plain;
        else
            EXPECT_EQ(drawn, plain);
    }
}

// Two texture-reading modifiers put two textures in the frame's table: each
// must read its own, whichever place of the table it has. One texture is
// black (red 0), the other white (red 1) in every level; only white moves
// the surface.
TEST_F(ModifiedPrimitiveGLTest, ModifiersReadTheirOwnTextureAtAnyPlaceOfTheTable)
{
    const Camera camera = frontCamera();
    const size_t plain = unmodifiedSphere(camera);
    ASSERT_GT(plain, 1000u);

    addRedTexture("vm black", 0.0f);
    addRedTexture("vm white", 1.0f);
    // Along the normal by red x strength over the whole sphere.
    const auto displacing = [&](int32_t typeId, const std::string& name) {
        EngineComponent* modifier = make(typeId, name);
        parameter(modifier, "Strength")->SetVec3({0.5f, 0.5f, 0.5f});
        if (typeId == kTextureDisplace) {
            parameter(modifier, "Radius")->SetVec3({100.0f, 100.0f, 100.0f});
            parameter(modifier, "Position")->SetVec3({0.0f, 0.0f, 8.0f});
            parameter(modifier, "Noise Base")->value[0] = 0.0f;
        }
        return modifier;
    };
    EngineComponent* first = displacing(kTextureDisplace, "first");
    EngineComponent* displace = displacing(kDisplace, "displace");
    EngineComponent* textureDisplace = displacing(kTextureDisplace, "texture displace");

    struct Case {
        EngineComponent* second;
        const char* firstTexture;
        const char* secondTexture;
        bool moves;
    };
    const Case cases[] = {
        {displace, "vm black", "vm white", true},
        {textureDisplace, "vm black", "vm white", true},
        {displace, "vm white", "vm black", true},
        {textureDisplace, "vm white", "vm black", true},
        {textureDisplace, "vm black", "vm black", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.second->name << ": " << c.firstTexture << ", " << c.secondTexture);
        parameter(first, "Texture")->text = c.firstTexture;
        parameter(c.second, "Texture")->text = c.secondTexture;
        link({first, c.second});
        const size_t drawn = frame(camera);
        ASSERT_EQ(materialTextureList().size(), std::string(c.firstTexture) == c.secondTexture ? 1u : 2u);
        if (c.moves)
            EXPECT_GT(drawn, plain + plain / 5) << plain;
        else
            EXPECT_EQ(drawn, plain);
    }
}

// ---- Moved vertices, read back from the Geometry pass ----

namespace {

struct D3 {
    double x = 0, y = 0, z = 0;
};
D3 operator+(D3 a, D3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(double s, D3 a)
{
    return {s * a.x, s * a.y, s * a.z};
}
D3 times(D3 a, D3 b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
double dot(D3 a, D3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 cross(D3 a, D3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(D3 a)
{
    return std::sqrt(dot(a, a));
}
D3 unit(D3 a)
{
    return (1.0 / length(a)) * a;
}
D3 fromVec3(Vec3 v)
{
    return {v.x, v.y, v.z};
}

// An affine map: rows of the 3 x 3 part and the translation.
struct Affine {
    D3 row[3];
    D3 t;

    static Affine of(const Matrix& m)
    {
        Affine a;
        for (int r = 0; r < 3; ++r)
            a.row[r] = {m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]};
        a.t = {m.m[3], m.m[7], m.m[11]};
        return a;
    }
    D3 linear(D3 p) const { return {dot(row[0], p), dot(row[1], p), dot(row[2], p)}; }
    D3 point(D3 p) const { return linear(p) + t; }
    // The transposed 3 x 3 part: the inverse of a rotation.
    D3 transposed(D3 p) const { return p.x * row[0] + p.y * row[1] + p.z * row[2]; }
    // The inverse transpose applied to a normal, by the cofactors.
    D3 normal(D3 n) const
    {
        const D3 c0 = cross(row[1], row[2]), c1 = cross(row[2], row[0]), c2 = cross(row[0], row[1]);
        const double side = dot(row[0], c0) < 0 ? -1.0 : 1.0;
        return unit(side * D3{dot(c0, n), dot(c1, n), dot(c2, n)});
    }
};

// p turned by `angle` radians about the unit axis a, as a rotation matrix.
D3 turnAbout(D3 p, D3 a, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
    const D3 r0{c + a.x * a.x * k, a.x * a.y * k - a.z * s, a.x * a.z * k + a.y * s};
    const D3 r1{a.y * a.x * k + a.z * s, c + a.y * a.y * k, a.y * a.z * k - a.x * s};
    const D3 r2{a.z * a.x * k - a.y * s, a.z * a.y * k + a.x * s, c + a.z * a.z * k};
    return {dot(r0, p), dot(r1, p), dot(r2, p)};
}

// A modifier's frame: T(position) R(rotation).
Affine modifierFrame(Vec3 position, Vec3 rotation)
{
    Matrix m;
    Matrix::FromEulerDegrees(m, rotation.x, rotation.y, rotation.z);
    Affine a = Affine::of(m);
    a.t = fromVec3(position);
    return a;
}

// The default falloff (the linear curve from 0 to 1) at the frame-local point.
double linearFalloff(D3 local, D3 radius, bool inverse)
{
    const double d = length({local.x / radius.x, local.y / radius.y, local.z / radius.z});
    const double w = d < 1.0 ? 1.0 - d : 0.0;
    return inverse ? 1.0 - w : w;
}

// 64 x 64 texels whose red channel is 0.5 u + 0.5 v at the texel centres: a
// linear filter reads exactly that anywhere between the outer centres.
constexpr int kRampSize = 64;
double rampAt(double u, double v)
{
    return 0.5 * u + 0.5 * v;
}
bool insideRamp(double u, double v)
{
    const double edge = 1.0 / kRampSize;
    return u > edge && u < 1.0 - edge && v > edge && v < 1.0 - edge;
}

// A plane of 5 x 5 vertices drawn by a primitive turned, moved and scaled
// unequally, with its Geometry pass on: the world positions and normals of
// every vertex come back from the frame's shared transformed geometry.
class MovedVerticesGLTest : public ModifiedPrimitiveGLTest {
protected:
    void SetUp() override
    {
        ModifiedPrimitiveGLTest::SetUp();
        ASSERT_TRUE(partitionGeometryProgramsInit());
        Cvar* type = CvarTreeNode::FindCvar("type", primitive->GetParameterTree());
        type->value[0] = 4.0f;  // "Plane XY"
        CvarTreeNode::FindCvar("subdivisions 1", primitive->GetParameterTree())->value[0] = 4.0f;
        CvarTreeNode::FindCvar("subdivisions 2", primitive->GetParameterTree())->value[0] = 4.0f;
        CvarTreeNode::FindCvar("radius 1", primitive->GetParameterTree())->value[0] = 4.0f;
        CvarTreeNode::FindCvar("raytrace", primitive->GetParameterTree())->value[0] = 1.0f;
        CvarTreeNode::FindCvar("position", primitive->GetParameterTree())->SetVec3({1.0f, -2.0f, 3.0f});
        CvarTreeNode::FindCvar("rotation", primitive->GetParameterTree())->SetVec3({20.0f, -35.0f, 10.0f});
        CvarTreeNode::FindCvar("scale", primitive->GetParameterTree())->SetVec3({1.5f, 0.5f, 2.0f});
        primitive->OnParameterChanged(type);
        const auto* record = static_cast<const ResourceRecord*>(primitive->outputs.at(0)->payload);
        object = static_cast<Object*>(record->object);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->geometry->vertexCount, 25u);

        ramp = GFXAPI::txtCreate("ramp", GFXAPI::TEXTURE_2D, kRampSize, kRampSize, GFXAPI::RGBA32F);
        std::vector<float> texels(size_t(kRampSize) * kRampSize * 4, 1.0f);
        for (int y = 0; y < kRampSize; ++y)
            for (int x = 0; x < kRampSize; ++x)
                texels[(size_t(y) * kRampSize + size_t(x)) * 4] =
                    float(rampAt((x + 0.5) / kRampSize, (y + 0.5) / kRampSize));
        gl::glTextureSubImage2D(ramp->glName, 0, 0, 0, kRampSize, kRampSize, gl::GL_RGBA, gl::GL_FLOAT,
                                texels.data());
        ResourceManagerStorage::AddTexture(CurrentStorage, "ramp", ramp);
    }
    void TearDown() override
    {
        raytraceSharedFrameStart(false);
        ModifiedPrimitiveGLTest::TearDown();
    }

    struct Moved {
        D3 bind, bindNormal;  // object space, as built
        double u = 0, v = 0;  // first UV set
        D3 position, normal;  // world space, after the modifiers
    };

    // One frame's Geometry pass over every item, modifiers first; `host` is
    // the primitive's placement.
    std::vector<Moved> moved(Affine& host)
    {
        // Made as a ray tracer's factory makes it.
        raytraceSharedStateGet();
        raytraceSharedFrameStart(true);
        EXPECT_NE(raytraceCurrentShared, nullptr);
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        curveTextureNextRow = 0;
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        Camera camera = frontCamera();
        for (RenderItem& item : list.items) {
            if (item.owner == primitive)
                host = Affine::of(item.matrix);
            item.callback(&camera, &item.matrix, Renderer::Geometry, Timestep{});
        }
        gl::glMemoryBarrier(gl::GL_ALL_BARRIER_BITS);
        const Geometry* g = object->geometry;
        std::vector<float> out(size_t(g->vertexCount) * 8);
        gl::glGetNamedBufferSubData(raytraceCurrentShared->transformedVertices->glName, 0,
                                    gl::GLsizeiptr(out.size() * 4), out.data());
        const auto* coords = reinterpret_cast<const float*>(geomFindAttributeBuffer(g, "VTXCoords"));
        const auto* normals = reinterpret_cast<const float*>(geomFindAttributeBuffer(g, "VTXNormals"));
        const auto* uv = reinterpret_cast<const float*>(geomFindAttributeBuffer(g, "VTXUV0"));
        std::vector<Moved> vertices(g->vertexCount);
        for (size_t v = 0; v < vertices.size(); ++v) {
            vertices[v].bind = {coords[v * 3], coords[v * 3 + 1], coords[v * 3 + 2]};
            vertices[v].bindNormal = {normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]};
            if (uv) {
                vertices[v].u = uv[v * 2];
                vertices[v].v = uv[v * 2 + 1];
            }
            vertices[v].position = {out[v * 8], out[v * 8 + 1], out[v * 8 + 2]};
            vertices[v].normal = {out[v * 8 + 4], out[v * 8 + 5], out[v * 8 + 6]};
        }
        return vertices;
    }

    static void expectNear(D3 actual, D3 expected, double tolerance, const char* what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    Object* object = nullptr;
    GFXAPI::Texture* ramp = nullptr;
};

}  // namespace

// Twist about a lengthened, turned axis through a modifier placed off the
// object's origin, with an unequal radius: each vertex turns by the angle
// per unit of its height along the axis, weighted by the falloff (blending
// the angle, or the turned position), before the host's placement.
TEST_F(MovedVerticesGLTest, TwistTurnsAboutTheModifiersAxisByHeightAndFalloff)
{
    EngineComponent* twist = make(kTwist, "Twist");
    const Vec3 position{0.5f, -0.5f, 0.3f}, rotation{15.0f, 30.0f, -20.0f};
    parameter(twist, "Position")->SetVec3(position);
    parameter(twist, "Rotation")->SetVec3(rotation);
    parameter(twist, "Radius")->SetVec3({3.0f, 5.0f, 4.0f});
    parameter(twist, "Twist Axis")->SetVec3({0.0f, 2.0f, 0.5f});
    parameter(twist, "Angle")->value[0] = 10.0f;
    link({twist});
    const Affine frame = modifierFrame(position, rotation);
    const D3 axis = unit({0.0, 2.0, 0.5});
    const double perUnit = 10.0 * M_PI / 180.0;
    for (const int blend : {0, 1}) {
        SCOPED_TRACE(blend);
        parameter(twist, "Blend Mode")->value[0] = float(blend);
        Affine host;
        int leaning = 0;
        for (const Moved& m : moved(host)) {
            const D3 local = frame.transposed(m.bind - frame.t);
            const D3 normal = frame.transposed(m.bindNormal);
            const double w = linearFalloff(local, {3, 5, 4}, false);
            const double angle = perUnit * dot(local, axis);
            D3 turned, turnedNormal;
            if (blend == 0) {
                turned = turnAbout(local, axis, angle * w);
                turnedNormal = turnAbout(normal, axis, angle * w);
            } else {
                turned = (1 - w) * local + w * turnAbout(local, axis, angle);
                turnedNormal = (1 - w) * normal + w * turnAbout(normal, axis, angle);
            }
            leaning += std::abs(angle * w) > 0.05 ? 1 : 0;
            expectNear(m.position, host.point(frame.point(turned)), 2e-3, "position");
            expectNear(m.normal, host.normal(frame.linear(turnedNormal)), 2e-3, "normal");
        }
        EXPECT_GT(leaning, 5);
    }
}

// Noise sampled on its lattice is 0, so every vertex moves by exactly
// (0.5 - base) (or |0| - base) x falloff x strength: along its normal, or
// away from the modifier's centre. The lattice is the object's (relative
// off) or the modifier's, turned a quarter about y (relative on).
TEST_F(MovedVerticesGLTest, NoiseMovesAlongTheNormalOrAwayFromTheCentreByBaseFalloffAndStrength)
{
    EngineComponent* noise = make(kNoise, "Noise");
    const Vec3 position{1.0f, 0.0f, -1.0f}, rotation{0.0f, 90.0f, 0.0f};
    parameter(noise, "Position")->SetVec3(position);
    parameter(noise, "Rotation")->SetVec3(rotation);
    parameter(noise, "Radius")->SetVec3({4.0f, 6.0f, 5.0f});
    parameter(noise, "Strength")->SetVec3({1.0f, 2.0f, 0.5f});
    parameter(noise, "Noise Base")->value[0] = 0.2f;
    parameter(noise, "Noise Phase 3D")->SetVec3({1.0f, -2.0f, 3.0f});
    parameter(noise, "Noise Phase Time")->value[0] = 2.0f;
    link({noise});
    const Affine frame = modifierFrame(position, rotation);
    struct Case {
        int mode;  // 0 along the normal, 1 radial
        bool relative, absolute, inverse;
        double amount;
    } cases[] = {
        {0, true, false, false, 0.3}, {1, false, false, false, 0.3}, {1, true, true, false, -0.2},
        {0, false, true, true, -0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << c.relative << c.absolute << c.inverse);
        parameter(noise, "Displacement Mode")->value[0] = float(c.mode);
        parameter(noise, "Relative to Modifier")->value[0] = c.relative ? 1.0f : 0.0f;
        parameter(noise, "Absolute Noise Value")->value[0] = c.absolute ? 1.0f : 0.0f;
        parameter(noise, "Inverse Falloff")->value[0] = c.inverse ? 1.0f : 0.0f;
        Affine host;
        for (const Moved& m : moved(host)) {
            const D3 local = frame.transposed(m.bind - frame.t);
            const double w = linearFalloff(local, {4, 6, 5}, c.inverse);
            const D3 direction = c.mode == 0 ? m.bindNormal : unit(m.bind - frame.t);
            const D3 displaced = m.bind + times(c.amount * w * direction, {1.0, 2.0, 0.5});
            expectNear(m.position, host.point(displaced), 2e-3, "position");
        }
    }
}

// Off the lattice, "Relative to Modifier" carries the noise with the
// modifier: moving the modifier by a step of the plane's grid moves the
// displacement pattern by that step (the vertex a step further moves as its
// neighbour did); off, the pattern stays with the object.
TEST_F(MovedVerticesGLTest, RelativeNoiseMovesWithTheModifier)
{
    EngineComponent* noise = make(kNoise, "Noise");
    parameter(noise, "Radius")->SetVec3({30.0f, 30.0f, 30.0f});
    parameter(noise, "Noise Scale")->SetVec3({0.37f, 0.23f, 0.51f});
    parameter(noise, "Noise Phase 3D")->SetVec3({0.3f, 0.6f, 0.1f});
    parameter(noise, "Rotation")->SetVec3({0.0f, 0.0f, 0.0f});
    link({noise});
    Affine host;
    const std::vector<Moved> vertices = moved(host);
    const double step = vertices[1].bind.x - vertices[0].bind.x;
    ASSERT_GT(step, 0.5);
    ASSERT_EQ(vertices[1].bind.y, vertices[0].bind.y);
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative);
        parameter(noise, "Relative to Modifier")->value[0] = relative ? 1.0f : 0.0f;
        parameter(noise, "Position")->SetVec3({0.2f, -0.3f, 0.1f});
        const std::vector<Moved> before = moved(host);
        parameter(noise, "Position")->SetVec3({0.2f + float(step), -0.3f, 0.1f});
        const std::vector<Moved> after = moved(host);
        double largest = 0.0, mismatch = 0.0;
        for (size_t v = 0; v + 1 < before.size(); ++v) {
            if (before[v + 1].bind.y != before[v].bind.y)
                continue;  // the next vertex is on the next row
            const D3 was = before[v].position - host.point(before[v].bind);
            const D3 now = after[v + 1].position - host.point(after[v + 1].bind);
            largest = std::max(largest, length(was));
            mismatch = std::max(mismatch, length(now - was));
        }
        EXPECT_GT(largest, 0.05);
        if (relative)
            EXPECT_LT(mismatch, 1e-3);
        else
            EXPECT_GT(mismatch, 0.01);
    }
}

// The noise is smooth across its lattice: each grid row lies on lattice
// planes of two axes, and its second and third vertices sit just either side
// of a lattice plane of the third (the object's x, relative off; the
// modifier's z, turned a quarter about y, relative on). Gradient noise is
// odd about a lattice point to first order, so the two move by opposite
// amounts; a fade that is not flat at the cell borders, or a blend across
// the wrong axis, puts a crease or a step there.
TEST_F(MovedVerticesGLTest, NoiseHasNoCreaseAtItsLatticePlanes)
{
    EngineComponent* noise = make(kNoise, "Noise");
    const Vec3 position{0.0f, 0.0f, 3.0f}, rotation{0.0f, 90.0f, 0.0f};
    parameter(noise, "Position")->SetVec3(position);
    parameter(noise, "Rotation")->SetVec3(rotation);
    parameter(noise, "Radius")->SetVec3({0.01f, 0.01f, 0.01f});
    parameter(noise, "Inverse Falloff")->value[0] = 1.0f;  // the whole plane at full weight
    parameter(noise, "Strength")->SetVec3({20.0f, 20.0f, 20.0f});
    link({noise});
    const Affine frame = modifierFrame(position, rotation);
    Affine host;
    const std::vector<Moved> bind = moved(host);
    const double step = bind[1].bind.x - bind[0].bind.x;
    ASSERT_GT(step, 0.5);
    ASSERT_EQ(bind[1].bind.y, bind[2].bind.y);
    const double offset = 0.02;  // lattice units either side of the plane
    const double rows = 1.0 / step, rowPhase = 5.0 - bind[0].bind.y / step;
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative);
        parameter(noise, "Relative to Modifier")->value[0] = relative ? 1.0f : 0.0f;
        if (!relative) {
            const double across = 2.0 * offset / step, middle = 0.5 * (bind[1].bind.x + bind[2].bind.x);
            parameter(noise, "Noise Scale")->SetVec3({float(across), float(rows), 1.0f});
            parameter(noise, "Noise Phase 3D")->SetVec3({float(3.0 - middle * across), float(rowPhase), 7.0f});
        } else {
            const D3 first = frame.transposed(bind[1].bind - frame.t), second = frame.transposed(bind[2].bind - frame.t);
            ASSERT_NEAR(std::abs(first.x), 3.0, 1e-5);  // the plane is a lattice plane of the modifier's x
            const double across = 2.0 * offset / std::abs(second.z - first.z), middle = 0.5 * (first.z + second.z);
            parameter(noise, "Noise Scale")->SetVec3({1.0f, float(rows), float(across)});
            parameter(noise, "Noise Phase 3D")->SetVec3({7.0f, float(rowPhase), float(3.0 - middle * across)});
        }
        const std::vector<Moved> vertices = moved(host);
        // The noise value from the world displacement: 0.5 n x 20 along the normal.
        const auto noiseAt = [&](const Moved& m) {
            const D3 along = host.linear(m.bindNormal);
            return dot(m.position - host.point(m.bind), along) / (10.0 * dot(along, along));
        };
        double largest = 0.0, crease = 0.0;
        for (size_t row = 0; row + 2 < vertices.size(); row += 5) {
            ASSERT_EQ(vertices[row + 1].bind.y, vertices[row + 2].bind.y);
            const double left = noiseAt(vertices[row + 1]), right = noiseAt(vertices[row + 2]);
            largest = std::max(largest, std::abs(left));
            crease = std::max(crease, std::abs(left + right));
        }
        EXPECT_GT(largest, 3e-3);
        EXPECT_LT(crease, 0.1 * largest);
    }
}

// The red channel of a ramp texture on one of the modifier's planes (or
// around its axis) moves each vertex by (value - base) x falloff x strength.
TEST_F(MovedVerticesGLTest, TextureDisplaceReadsTheTextureWhereTheModifiersPlaneMapsTheVertex)
{
    EngineComponent* displace = make(kTextureDisplace, "Displace");
    const Vec3 position{0.3f, 0.2f, -0.4f}, rotation{10.0f, -25.0f, 40.0f};
    parameter(displace, "Position")->SetVec3(position);
    parameter(displace, "Rotation")->SetVec3(rotation);
    parameter(displace, "Radius")->SetVec3({5.0f, 6.0f, 7.0f});
    parameter(displace, "Scale")->value[0] = 4.0f;
    parameter(displace, "Scale")->value[1] = 6.0f;
    parameter(displace, "Strength")->SetVec3({0.5f, 1.5f, 1.0f});
    parameter(displace, "Noise Base")->value[0] = 0.25f;
    parameter(displace, "Texture")->text = "ramp";
    link({displace});
    const Affine frame = modifierFrame(position, rotation);
    struct Case {
        int plane;  // 0 YZ, 1 XZ, 2 XY
        bool radial;
        int mode;
    } cases[] = {{2, false, 0}, {0, false, 1}, {1, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plane << c.radial << c.mode);
        parameter(displace, "UV Mapping Plane")->value[0] = float(c.plane);
        parameter(displace, "Radial Mapping")->value[0] = c.radial ? 1.0f : 0.0f;
        parameter(displace, "Displacement Mode")->value[0] = float(c.mode);
        Affine host;
        int read = 0;
        for (const Moved& m : moved(host)) {
            const D3 local = frame.transposed(m.bind - frame.t);
            // The plane's two axes, then the third.
            const D3 p = c.plane == 0 ? D3{local.y, local.z, local.x}
                                      : c.plane == 1 ? D3{local.x, local.z, local.y} : local;
            const double u = c.radial ? std::atan2(p.y, p.x) / (2 * M_PI) + 0.5 : p.x / 4.0 * 0.5 + 0.5;
            const double v = c.radial ? p.z / 6.0 * 0.5 + 0.5 : p.y / 6.0 * 0.5 + 0.5;
            if (!insideRamp(u, v))
                continue;
            ++read;
            const double w = linearFalloff(local, {5, 6, 7}, false);
            const D3 direction = c.mode == 0 ? m.bindNormal : unit(m.bind - frame.t);
            const D3 displaced = m.bind + times((rampAt(u, v) - 0.25) * w * direction, {0.5, 1.5, 1.0});
            expectNear(m.position, host.point(displaced), 2e-3, "position");
        }
        EXPECT_GT(read, 12);
    }
}

// The UV modifier's result, seen through a custom modifier linked after it
// that writes the first UV set into the position: scale, then a turn about
// z, then the shift, of the original set or of the position projected on a
// plane or around y (in object space at stage 0, in world space at stage 1).
// The custom modifier's own block is checked by a second custom one.
TEST_F(MovedVerticesGLTest, UVModifierMapsAndTransformsTheFirstSetInItsStage)
{
    EngineComponent* uv = make(kUV, "UV");
    parameter(uv, "Scale")->value[0] = 2.0f;
    parameter(uv, "Scale")->value[1] = 3.0f;
    parameter(uv, "Rotation")->SetVec3({0.0f, 0.0f, 30.0f});
    parameter(uv, "Shift")->value[0] = 0.25f;
    parameter(uv, "Shift")->value[1] = -0.5f;
    EngineComponent* show = make(kCustom, "Show");
    parameter(show, "program")->text = "vtx_input.pos = vec3(vtx_input.uv0, 0.0);";
    show->OnConfigurationLoaded();
    struct Case {
        int stage;
        bool override;
        int mode;  // 0 X-Y, 1 Y-Z, 2 X-Z, 3 radial
    } cases[] = {{1, false, 0}, {0, true, 2}, {1, true, 1}, {1, true, 3}, {0, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << c.override << c.mode);
        parameter(uv, "Stage")->value[0] = float(c.stage);
        uv->OnParameterChanged(parameter(uv, "Stage"));
        parameter(uv, "Override Original")->value[0] = c.override ? 1.0f : 0.0f;
        parameter(uv, "Override Mode")->value[0] = float(c.mode);
        link({uv, show});
        Affine host;
        for (const Moved& m : moved(host)) {
            const D3 p = c.stage == 0 ? m.bind : host.point(m.bind);
            double a = m.u, b = m.v;
            if (c.override) {
                a = c.mode == 1 ? p.y : p.x;
                b = c.mode == 0 ? p.y : p.z;
                if (c.mode == 3) {
                    if (std::abs(p.x) < 1e-6 && std::abs(p.z) < 1e-6)
                        continue;  // on the axis: no angle
                    a = std::atan2(p.z, p.x) / (2 * M_PI) + 0.5;
                    b = p.y;
                }
            }
            a *= 2.0;
            b *= 3.0;
            const double turn = M_PI / 6.0;
            const D3 expected{0.25 + std::cos(turn) * a - std::sin(turn) * b,
                              -0.5 + std::sin(turn) * a + std::cos(turn) * b, 0.0};
            // At stage 0 the custom one's world-space copy is not moved by the host.
            expectNear(m.position, expected, 2e-3, "uv");
        }
    }

    EngineComponent* custom = make(kCustom, "Custom");
    parameter(custom, "program")->text =
        "vtx_input.pos = vtx_input.pos * {Name}_params.scale + {Name}_params.noise_scale + "
        "{Name}_params.noise_phase.xyz + vec3(0.0, {Name}_params.noise_phase.w, 0.0);";
    parameter(custom, "Strength")->SetVec3({2.0f, -1.0f, 0.5f});
    parameter(custom, "Noise Scale")->SetVec3({0.1f, 0.2f, 0.3f});
    // The float: the one "Noise Phase 3D" the tree holds (the vector's
    // holder keeps its default).
    parameter(custom, "Noise Phase 3D")->value[0] = -0.5f;
    custom->OnConfigurationLoaded();
    link({custom});
    Affine host;
    for (const Moved& m : moved(host)) {
        const D3 w = host.point(m.bind);
        expectNear(m.position, D3{w.x * 2.0 + 0.1, w.y * -1.0 + 0.2 - 0.5, w.z * 0.5 + 0.3},
                   2e-3, "custom");
    }
}
