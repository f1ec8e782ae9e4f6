#include "components/scene/vertex_modifier.h"

#include "../../renderer/deferred_fixture.h"
#include "engine/api/texture.h"
#include "engine/event_log.h"
#include "graph/cvar_json.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/curve_texture.h"
#include "scene/material.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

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
    Cvar* type = CvarTreeNode::FindCvar("type", primitive->GetParameterTree());
    type->value[0] = 9.0f;  // icosphere
    CvarTreeNode::FindCvar("subdivisions 1", primitive->GetParameterTree())->value[0] = 3.0f;
    CvarTreeNode::FindCvar("radius 1", primitive->GetParameterTree())->value[0] = 1.0f;
    primitive->OnParameterChanged(type);
    CvarTreeNode::FindCvar("position", primitive->GetParameterTree())->SetVec3({0.0f, 0.0f, 8.0f});
    const Camera camera = frontCamera();
    link({});
    const size_t plain = frame(camera);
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
    Cvar* type = CvarTreeNode::FindCvar("type", primitive->GetParameterTree());
    type->value[0] = 9.0f;  // icosphere
    CvarTreeNode::FindCvar("subdivisions 1", primitive->GetParameterTree())->value[0] = 3.0f;
    CvarTreeNode::FindCvar("radius 1", primitive->GetParameterTree())->value[0] = 1.0f;
    primitive->OnParameterChanged(type);
    CvarTreeNode::FindCvar("position", primitive->GetParameterTree())->SetVec3({0.0f, 0.0f, 8.0f});
    const Camera camera = frontCamera();
    link({});
    const size_t plain = frame(camera);
    ASSERT_GT(plain, 1000u);

    // Red 1 in every level (the table's sampler reads mipmaps).
    GFXAPI::Texture* white = GFXAPI::txtCreateWithMips("vm white", 4, 4);
    const float red = 1.0f;
    for (gl::GLint level = 0; level < 3; ++level)
        gl::glClearTexImage(white->glName, level, gl::GL_RED, gl::GL_FLOAT, &red);
    ResourceManagerStorage::AddTexture(CurrentStorage, "vm white", white);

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
