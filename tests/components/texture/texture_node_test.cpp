/*
 * Tests texture nodes: how a node publishes its texture as a named record in the current project's
 * storage and keeps that record through renames, same-name clashes and deletion, and how Update
 * queues its work in a render list. Table tests pin down pure helpers: dispatch group counts,
 * storable formats, tag masks, rename notes and the format choices of modifiers and custom
 * generators. Stateful tests open a CurrentProjectScope before making nodes. FakeTextureNode
 * publishes a given pointer and only counts Generate calls.
 */
#include "components/texture/texture_node.h"

#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "components/texture/texprocesscustomfx.h"
#include "components/texture/texprocessmergefx.h"
#include "graph/graph_evaluation.h"

#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "graph/scoped_project.h"
#include "graph/render_list.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A texture node without GPU work: publishes a stand-in texture pointer.
class FakeTextureNode : public TextureNodeComponent {
public:
    FakeTextureNode(const std::string& name, GFXAPI::Texture* texture)
        : TextureNodeComponent(61, name, "texgenfromdepthfx")
    {
        // An empty parameter block still yields a tree; the first test expects its owner to be the
        // node.
        BeginParameters();
        EndParameters();
        // The first test expects the pin added next to carry this record as payload, found under
        // "texgenfromdepthfx/<name>/Color".
        PublishTexture(texture);
        AddTextureOutput("txt color", PinFlagPreview | PinFlagSquarePreview);
    }
    // The count lets the Update test tell whether the work ran at once or only through the queued
    // callback.
    void Generate(const Timestep&) override { ++frames; }

    int frames = 0;
};

// Pointer values only compared by identity: n = 1 gives 64 and n = 2 gives 128, so each n ≥ 1 is
// distinct and nonzero.
GFXAPI::Texture* fakeTexture(uintptr_t n)
{
    return reinterpret_cast<GFXAPI::Texture*>(n * 64);
}

}  // namespace

TEST(TextureNode, PublishesItsTextureUnderClassAndNameAndFollowsARename)
{
    CurrentProjectScope scope;
    auto* node = new FakeTextureNode("A", fakeTexture(1));
    scope.project->components->push_back(node);

    ASSERT_NE(node->record, nullptr);
    EXPECT_EQ(node->outputPin->payload, node->record);
    EXPECT_EQ(node->outputPin->flags, uint32_t(PinFlagPreview | PinFlagSquarePreview));
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("texgenfromdepthfx/A/Color", PinType::Texture), node->record);
    EXPECT_EQ(node->record->object, fakeTexture(1));
    EXPECT_EQ(node->GetParameterTree()->owner, node);

    // A second node of the class keeps its own texture and resource.
    auto* other = new FakeTextureNode("C", fakeTexture(2));
    scope.project->components->push_back(other);
    // A rename is two steps: set the name, then OnRenamed, which re-registers the record.
    node->name = "B";
    node->OnRenamed();
    // The old name must come free, or a new node named "A" would clash with the renamed one.
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/A/Color"), nullptr);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("texgenfromdepthfx/B/Color", PinType::Texture), node->record);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("texgenfromdepthfx/C/Color", PinType::Texture), other->record);
    EXPECT_EQ(other->record->object, fakeTexture(2));
}

// The storage keeps the record it holds under a name; a node whose resource
// name is taken hands out its own record, which no lookup finds.
TEST(TextureNode, ASecondNodeOfTheSameNameHandsOutItsOwnRecord)
{
    CurrentProjectScope scope;
    LogCapture log;
    auto* first = new FakeTextureNode("A", fakeTexture(1));
    auto* second = new FakeTextureNode("A", fakeTexture(2));
    scope.project->components->push_back(first);
    scope.project->components->push_back(second);

    ASSERT_NE(second->record, nullptr);
    // The clash is resolved by giving the second node a record of its own, not a shared one.
    ASSERT_NE(second->record, first->record);
    EXPECT_EQ(second->outputPin->payload, second->record);
    EXPECT_EQ(second->record->name, "texgenfromdepthfx/A/Color");
    EXPECT_EQ(second->record->object, fakeTexture(2));
    EXPECT_EQ(first->record->object, fakeTexture(1));
    // The storage keeps the first holder of a name; the second record carries the name but no
    // lookup reaches it.
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/A/Color"), first->record);
    // A name clash writes nothing to the log.
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // A record the storage does not hold keeps its name on a rename.
    second->name = "B";
    second->OnRenamed();
    // Only a record the storage holds is renamed; this one keeps "A" and "B" stays free.
    EXPECT_EQ(second->record->name, "texgenfromdepthfx/A/Color");
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/B/Color"), nullptr);

    // Renaming onto a taken name takes it: the other record no longer answers.
    auto* third = new FakeTextureNode("C", fakeTexture(3));
    scope.project->components->push_back(third);
    third->name = "A";
    third->OnRenamed();
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/A/Color"), third->record);
    // Taking "A" also frees "C", while the first node's record still holds its texture,
    // unreachable by name.
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/C/Color"), nullptr);
    EXPECT_EQ(first->record->object, fakeTexture(1));
}

TEST(TextureNode, ADestroyedNodeLeavesNoRecordPointingAtItsTexture)
{
    CurrentProjectScope scope;
    auto* node = new FakeTextureNode("A", fakeTexture(1));
    ResourceRecord* record = node->record;
    // The node is deleted without being added to the project's components.
    delete node;
    EXPECT_EQ(CurrentStorage->Find("texgenfromdepthfx/A/Color"), nullptr);
    EXPECT_EQ(record->object, nullptr);  // the storage keeps the record alive for holders
}

// The first update also runs the work at once: that frame's draws, before
// the entry, would otherwise read a texture never made.
TEST(TextureNode, UpdateAppendsOneFunctionEntryThatRunsTheWork)
{
    CurrentProjectScope scope;
    auto* node = new FakeTextureNode("A", fakeTexture(1));
    scope.project->components->push_back(node);
    // Frame 0: Update runs Generate once itself and the callback once more, 2 in all; frame 1:
    // only the callback, 1.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        RenderList list;
        const int before = node->frames;
        node->Update(list, Timestep{});
        EXPECT_EQ(node->frames, before + (frame == 0 ? 1 : 0));
        ASSERT_EQ(list.functions.size(), 1u);
        EXPECT_EQ(list.functions[0].owner, node);
        // The entry has no dependencies and the list gets no draw items, only this function.
        EXPECT_TRUE(list.functions[0].dependencies.empty());
        list.functions[0].callback(nullptr, Timestep{});
        EXPECT_EQ(node->frames, before + (frame == 0 ? 2 : 1));
        EXPECT_TRUE(list.items.empty());
    }
}

// Groups are size / 8 rounded up: 7 and 8 give 1, 9 gives 2, 1000 gives 125, and 0 gives 0.
TEST(TextureNode, DispatchCoversEveryPixel)
{
    struct Case {
        uint32_t size;
        uint32_t groups;
    };
    for (const Case& c : {Case{1920, 240}, Case{1080, 135}, Case{7, 1}, Case{8, 1}, Case{9, 2}, Case{1, 1},
                          Case{0, 0}, Case{1000, 125}})
        EXPECT_EQ(textureDispatchGroups(c.size), c.groups) << c.size;
}

TEST(TextureNode, StorableFormatsForModifierOutputs)
{
    using namespace GFXAPI;
    struct Case {
        ImageType source;
        ImageType stored;
    };
    // RGB formats widen to RGBA of the same depth, depth formats read back as R32F, the other
    // listed formats stay, and an unlisted value falls back to RGBA8.
    for (const Case& c : {Case{RGB8, RGBA8}, Case{RGB16F, RGBA16F}, Case{RGB32F, RGBA32F},
                          Case{DEPTH_COMPONENT24, R32F}, Case{DEPTH_COMPONENT32F, R32F},
                          Case{DEPTH32F_STENCIL8, R32F}, Case{RGBA8, RGBA8}, Case{RGBA16F, RGBA16F}, Case{R8, R8},
                          Case{R16F, R16F}, Case{R32F, R32F}, Case{RGBA16UI, RGBA16UI}, Case{ImageType(99), RGBA8}})
        EXPECT_EQ(textureStorableImageType(c.source), c.stored) << int(c.source);
}

TEST(TextureNode, TagMaskTakesTheTagsBitAndEntersUnknownNamesAtZero)
{
    // FrameTagMap is global, so it is cleared before and after to keep other tests free of these
    // entries.
    FrameTagMap.clear();
    FrameTagMap["glow"] = 3;
    FrameTagMap["far"] = 33;
    // The mask is 1 shifted by the tag's bit: 3 gives 8, and 33 wraps to bit 1, giving 2.
    EXPECT_EQ(texgenmaskfromtagsfx::TagMask("glow"), 8u);
    EXPECT_EQ(texgenmaskfromtagsfx::TagMask("far"), 2u);
    // Empty and unknown names are entered at bit 0, so they give 1 and add to the map.
    EXPECT_EQ(texgenmaskfromtagsfx::TagMask(""), 1u);
    EXPECT_EQ(texgenmaskfromtagsfx::TagMask("nothing"), 1u);
    EXPECT_EQ(FrameTagMap.at("nothing"), 0);
    FrameTagMap.clear();
}

TEST(TextureNode, RenameNotes)
{
    struct Case {
        const char* note;
        bool renames;
        const char* parameter;
        const char* label;
    };
    // A note is lowercase "rename", a parameter and a label that keeps its inner spaces; leading
    // spaces are skipped, while "Rename", "renamed" or a missing part yield nothing.
    const Case cases[] = {
        {" rename Param1 Wave  speed", true, "Param1", "Wave  speed"},
        {"rename   param2 Gain", true, "param2", "Gain"},
        {" Rename Param1 Wave", false, "", ""},
        {" rename Param1", false, "", ""},
        {" rename", false, "", ""},
        {"", false, "", ""},
        {" renamed Param1 Wave", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto rename = textureNodeParseRenameNote(c.note);
        ASSERT_EQ(rename.has_value(), c.renames) << c.note;
        if (rename) {
            EXPECT_EQ(rename->parameter, c.parameter);
            EXPECT_EQ(rename->label, c.label);
        }
    }
}

TEST(TextureNode, RenameNotesLabelTheFirstParameterOfThatNameAndKeepOtherLabels)
{
    CvarTreeNode tree("node", nullptr);
    Cvar param1, param2, program;
    CvarTreeRegisterFloat(&param1, "Param1", 0.0f, 0.0f, 1.0f, 2, &tree);
    CvarTreeRegisterFloat(&param2, "Param2", 0.0f, 0.0f, 1.0f, 2, &tree);
    CvarTreeRegisterText(&program, "Program", "", 2, &tree);
    param2.label = "kept";
    // PARAM1 matches Param1 regardless of case, an unknown parameter is skipped, and the
    // capitalized note leaves Param2's label alone.
    textureNodeApplyRenameNotes({" rename PARAM1 Wave speed", " rename Missing Label", " Rename Param2 x"}, &tree);
    EXPECT_EQ(param1.label, "Wave speed");
    EXPECT_EQ(param2.label, "kept");
    EXPECT_EQ(program.label, "");
}

TEST(TextureNode, GeneratorsAlwaysRunModifiersOnlyWhenExportedOrNeeded)
{
    CurrentProjectScope scope;
    FakeTextureNode generator("G", fakeTexture(1));
    // A generator is never dependency-only: it runs each frame.
    EXPECT_FALSE(generator.IsDependencyOnly());
    std::unique_ptr<EngineComponent> custom(texprocesscustomfx::create("C"));
    std::unique_ptr<EngineComponent> merge(texprocessmergefx::create("M"));
    struct Case {
        float exportValue;
        bool dependencyOnly;
    };
    // A modifier runs only when needed by others unless its export value is above 0.5; exactly 0.5
    // still counts as off.
    for (const Case& c : {Case{0.0f, true}, Case{0.5f, true}, Case{0.51f, false}, Case{1.0f, false}}) {
        for (EngineComponent* component : {custom.get(), merge.get()}) {
            // Both create calls return TextureModifierComponent, so the cast is exercised for
            // each.
            static_cast<TextureModifierComponent*>(component)->exportOutput.value[0] = c.exportValue;
            EXPECT_EQ(component->IsDependencyOnly(), c.dependencyOnly) << c.exportValue;
        }
    }
}

TEST(TextureNode, ModifierOutputFormatFromType)
{
    using namespace GFXAPI;
    struct Case {
        float type;
        ImageType source;
        ImageType wanted;
    };
    // Type 0 keeps the source's storable format; 1 to 5 choose RGBA8, RGBA16F, R8, R16F and R32F;
    // 6 gives RGBA8 and -3 keeps R16F.
    const Case cases[] = {
        {0.0f, RGBA16F, RGBA16F}, {0.0f, RGB8, RGBA8},  {0.0f, DEPTH_COMPONENT24, R32F}, {1.0f, R8, RGBA8},
        {2.0f, R8, RGBA16F},      {3.0f, RGBA8, R8},    {4.0f, RGBA8, R16F},             {5.0f, RGBA8, R32F},
        {6.0f, R8, RGBA8},        {-3.0f, R16F, R16F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureModifierComponent::WantedImageType(c.type, c.source), c.wanted) << c.type;
}

TEST(TextureNode, CustomGeneratorFormatFromType)
{
    using namespace GFXAPI;
    struct Case {
        float type;
        ImageType format;
    };
    // The type is truncated, so 3.9 still means R16F; 5 and -1 fall back to RGBA8.
    const Case cases[] = {{0.0f, RGBA8}, {1.0f, RGBA16F}, {2.0f, R8},    {3.0f, R16F},
                          {3.9f, R16F},  {4.0f, R32F},    {5.0f, RGBA8}, {-1.0f, RGBA8}};
    for (const Case& c : cases)
        EXPECT_EQ(texgencustomfx::ImageTypeFor(c.type), c.format) << c.type;
}

TEST(TextureNode, ModifiersMakeNothingWithoutASourceAndDeclareTheirPins)
{
    CurrentProjectScope scope;
    auto* merge = static_cast<texprocessmergefx*>(texprocessmergefx::create("M"));
    scope.project->components->push_back(merge);
    // Without a connected source, loading the configuration leaves the output and the pin's
    // payload null.
    merge->OnConfigurationLoaded();
    EXPECT_EQ(merge->output, nullptr);
    EXPECT_EQ(merge->outputPin->payload, nullptr);
    ASSERT_EQ(merge->inputs.size(), 2u);
    EXPECT_EQ(merge->inputs[0]->name, "txt color 1");
    EXPECT_EQ(merge->inputs[1]->name, "txt color 2");
    merge->Generate(Timestep{});  // no output: nothing, not even GL
    // The merge node's tree has no "Depth Range" but does have "Use Output As Source2".
    EXPECT_EQ(CvarTreeNode::FindCvar("Depth Range", merge->GetParameterTree()), nullptr);
    EXPECT_NE(CvarTreeNode::FindCvar("Use Output As Source2", merge->GetParameterTree()), nullptr);
}
