/*
 * Tests a scene node that publishes a material record into the current resource storage under
 * "Material Nodes/" plus the node's name; the record follows renames and is gone once the node is
 * deleted. Other tests check the node's parameter tree and its defaults, when the storage's
 * modified listeners are told about the record, and the JSON export that goes through a path
 * prompt. Each test builds the node with the fixture's make and drives it through edit,
 * OnParameterChanged, OnConfigurationLoaded and Update.
 */
#include "components/scene/materialnode.h"

#include "engine/data.h"
#include "engine/path_prompt.h"
#include "graph/cvar_json.h"
#include "graph/shader_templates.h"
#include "scene_component_fixtures.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Type id passed to the fixture's make to build the material node.
constexpr int32_t kMaterialNode = 37;

// Counts what the current storage's listeners are told.
class ModifiedCounter : public ResourceModifiedListener {
public:
    // Joins the given storage's modifiedListeners on construction and leaves it in the destructor,
    // so a counter on the stack hears only inside its scope; heard keeps every record passed, in
    // order, duplicates included.
    explicit ModifiedCounter(ResourceManagerStorage* storage) : m_storage(storage)
    {
        storage->modifiedListeners.push_back(this);
    }
    ~ModifiedCounter() override { std::erase(m_storage->modifiedListeners, this); }
    void OnResourceModified(ResourceHead* record) override { heard.push_back(record); }
    std::vector<ResourceHead*> heard;

private:
    // Kept so the destructor unregisters from the storage it joined, not from whatever storage is
    // current by then.
    ResourceManagerStorage* m_storage;
};

class MaterialNodeTest : public SceneComponentTest {
protected:
    MaterialNodeTest() { ensureFlatRoot(); }

    // Checks that output 0 is the Material pin named "mat" and reinterprets its payload as the
    // node's material record.
    static MaterialResourceRecord* recordOf(EngineComponent* node)
    {
        const OutputPin* mat = node->outputs.at(0);
        EXPECT_EQ(mat->name, "mat");
        EXPECT_EQ(mat->type, PinType::Material);
        return static_cast<MaterialResourceRecord*>(mat->payload);
    }
    // Each pass gives Update a fresh empty RenderList and a default Timestep, so the delays below
    // are counted in Update calls.
    static void frames(EngineComponent* node, int count)
    {
        for (int i = 0; i < count; ++i) {
            RenderList list;
            node->Update(list, Timestep{});
        }
    }
};

}  // namespace

TEST_F(MaterialNodeTest, PublishesItsRecordAndFollowsRenames)
{
    // The record is registered under "Material Nodes/M" with all three override flags set, can be
    // looked up by name and type to the same pointer, and starts with roughness 0.5.
    EngineComponent* node = make(kMaterialNode, "M");
    MaterialResourceRecord* record = recordOf(node);
    EXPECT_EQ(record->name, "Material Nodes/M");
    EXPECT_EQ(record->kind, 17);
    EXPECT_TRUE(record->overrideProperties && record->overrideTextures && record->overrideShader);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("Material Nodes/M", 17), record);
    ASSERT_NE(record->overrideParams, nullptr);
    EXPECT_FLOAT_EQ(record->overrideParams->roughness.value[0], 0.5f);

    // The new name reaches the record through OnRenamed; the same record pointer is then found
    // under the new name and nothing under the old one.
    node->name = "N";
    node->OnRenamed();
    EXPECT_EQ(record->name, "Material Nodes/N");
    EXPECT_EQ(CurrentStorage->Find("Material Nodes/M"), nullptr);
    EXPECT_EQ(CurrentStorage->Find("Material Nodes/N"), record);

    // A deleted node leaves no record behind for renderers to read.
    std::erase(*CurrentComponents, node);
    // Taken out of CurrentComponents before delete so the list keeps no dangling pointer.
    delete node;
    EXPECT_EQ(CurrentStorage->Find("Material Nodes/N"), nullptr);
}

TEST_F(MaterialNodeTest, DeclaresItsGroupWithTheNodeDefaults)
{
    EngineComponent* node = make(kMaterialNode, "M");
    const std::vector<Cvar*>& cvars = node->GetParameterTree()->cvars;
    // Two buttons, 24 entries starting at "Material Override" (indices 2 to 25), then three
    // override switches at 26 to 28.
    ASSERT_EQ(cvars.size(), 2u + 24u + 3u);
    EXPECT_EQ(cvars[0]->name, "Export to JSON");
    EXPECT_EQ(cvars[1]->name, "Trigger Resource Update");
    EXPECT_EQ(cvars[2]->name, "Material Override");
    EXPECT_EQ(cvars[26]->name, "Override Properties");
    EXPECT_EQ(cvars[28]->name, "Override Shader");
    struct Expected {
        const char* name;
        float value[3];
    };
    const Expected expected[] = {
        {"diffuse", {1, 1, 1}},       {"emmisive", {0, 0, 0}},          {"roughness", {0.5f, 0, 0}},
        {"normal factor", {1, 0, 0}}, {"emissive factor", {1, 0, 0}},   {"visible", {1, 0, 0}},
        {"triplanar mapping scale", {1, 1, 1}}, {"temporal accumulation factor", {1, 0, 0}},
        {"metalness", {0, 0, 0}},     {"texture mapping mode", {0, 0, 0}}, {"flat", {0, 0, 0}},
    };
    // All three components of each default are checked; the message names the parameter and the
    // component on failure.
    for (const Expected& e : expected) {
        const Cvar* cvar = parameter(node, e.name);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(cvar->value[i], e.value[i]) << e.name << " " << i;
    }
    EXPECT_EQ(parameter(node, "shader")->text, shader_templates::material_override_shader);
    const Cvar* material = parameter(node, "material");
    ASSERT_NE(material->material, nullptr);
    EXPECT_EQ(material->material->root->root->name, "flat");
}

TEST_F(MaterialNodeTest, TellsTheListenersByTheRules)
{
    EngineComponent* node = make(kMaterialNode, "M");
    MaterialResourceRecord* record = recordOf(node);
    ModifiedCounter counter(CurrentStorage);

    // After loading: once at once (shader override on), once in the first Update.
    node->OnConfigurationLoaded();
    // The 60 extra frames show that the load notice is sent once: the count stays at 2.
    EXPECT_EQ(counter.heard.size(), 1u);
    frames(node, 1);
    EXPECT_EQ(counter.heard.size(), 2u);
    frames(node, 60);
    EXPECT_EQ(counter.heard.size(), 2u);
    EXPECT_EQ(counter.heard.front(), record);

    struct Case {
        const char* edit;
        float value;
        size_t told;  // at once
        bool shaderOverride;  // the record's flag afterwards
    };
    // The cases run in order, each from the state the last one left. Roughness tells while the
    // shader override is on; turning it off tells once and clears the flag; roughness then tells
    // nothing, as does turning textures off; the trigger button tells regardless; turning the
    // shader override back on tells and sets the flag.
    const Case cases[] = {
        {"roughness", 0.7f, 1, true},
        {"Override Shader", 0.0f, 1, false},  // the switch itself tells
        {"roughness", 0.2f, 0, false},
        {"Override Textures", 0.0f, 0, false},
        {"Trigger Resource Update", 1.0f, 1, false},
        {"Override Shader", 1.0f, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        counter.heard.clear();
        edit(node, c.edit, c.value);
        EXPECT_EQ(counter.heard.size(), c.told);
        EXPECT_EQ(record->overrideShader, c.shaderOverride);
    }
    EXPECT_FALSE(record->overrideTextures);
    EXPECT_TRUE(record->overrideProperties);

    // The shader text: at once, and again 50 frames after the last edit.
    counter.heard.clear();
    Cvar* shader = parameter(node, "shader");
    // Three edits 10 frames apart tell at once, 3 in all. After the third, 10 frames plus 39 more
    // make 49 with no further notice, and the 50th frame brings the fourth.
    for (int i = 0; i < 3; ++i) {
        shader->text += "\n// edit";
        node->OnParameterChanged(shader);
        frames(node, 10);
    }
    EXPECT_EQ(counter.heard.size(), 3u);
    frames(node, 39);
    EXPECT_EQ(counter.heard.size(), 3u);
    frames(node, 1);
    EXPECT_EQ(counter.heard.size(), 4u);
    const Cvar* material = parameter(node, "material");
    // After the delayed notice, the material's rebuild source holds the edited shader text.
    EXPECT_EQ(material->material->overrideRebuild.overrideSource, shader->text);
}

TEST_F(MaterialNodeTest, ExportWritesTheParameterTreeWhereTheUserSays)
{
    TempDir folder;
    const ScopedAssetsBase base(folder.path());
    EngineComponent* node = make(kMaterialNode, "Gold");
    parameter(node, "roughness")->value[0] = 0.25f;

    // Clears any prompt left pending, so the pending request read below comes from this press
    // alone.
    pathPromptCancel();
    edit(node, "Export to JSON", 1.0f);
    PathPromptRequest* request = pathPromptPending();
    ASSERT_NE(request, nullptr);
    // The prompt's initial path is the node name plus ".mat.json", and its folder is the assets
    // base set above.
    EXPECT_EQ(request->title, "Material Files(*.mat.json)");
    EXPECT_EQ(request->initialPath, "Gold.mat.json");
    EXPECT_EQ(request->folder, dataGetBasePath());

    // Relative to the assets folder, and absolute with a leading "/".
    pathPromptAnswer("Gold.mat.json");
    EXPECT_EQ(pathPromptPending(), nullptr);
    const std::string expected = CvarTreeToJson(node->GetParameterTree());
    EXPECT_EQ(folder.read("Gold.mat.json"), expected);
    EXPECT_NE(expected.find("\"roughness\""), std::string::npos);

    edit(node, "Export to JSON", 1.0f);
    const std::string absolute = folder.path() + "sub/Other.mat.json";
    std::filesystem::create_directories(folder.path() + "sub");
    pathPromptAnswer(absolute);
    EXPECT_EQ(folder.read("sub/Other.mat.json"), expected);

    // Cancelled, empty, or the node gone: nothing is written.
    edit(node, "Export to JSON", 1.0f);
    pathPromptCancel();
    edit(node, "Export to JSON", 1.0f);
    pathPromptAnswer("");
    EXPECT_EQ(pathPromptPending(), nullptr);
    edit(node, "Export to JSON", 1.0f);
    std::erase(*CurrentComponents, node);
    delete node;
    // The answer arrives after the node is deleted, and no file may appear.
    pathPromptAnswer("Gone.mat.json");
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "Gone.mat.json"));
}
