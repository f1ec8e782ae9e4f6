/*
 * Tests the inspector in three parts. First come pure helper rules: hue transfer, number and enum
 * conversions, and the keyframe decision. Next, InspectedComponent registers one parameter of each
 * kind, and DrawNodeConfigurationEditor draws it inside a headless ImGui. The tests find their
 * targets from where text runs were drawn, then click, drag or type, and check stored values,
 * OnParameterChanged calls, keyframe tracks, CV pins, the Shader Editor handoff and renaming.
 * Last, DrawCvarTreeNode and DrawTagsEditor are tested on their own. InspectorTest swaps globals
 * (nodeEditor, editFrame, the curve widget state), sets up project resources, and restores what it
 * swapped in its destructor.
 */
#include "editor/inspector.h"

#include "app/keyframes.h"
#include "app/sequence.h"
#include "editor/curve_edit.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/ui.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "graph/scoped_project.h"
#include "graph/resource_storage.h"
#include "scene/material.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Pure rules ----

TEST(InspectorRulesTest, HueFromColour)
{
    // Value 0.6 is the largest channel; saturation 2/3 puts the smallest channel at 0.2.
    const ImVec4 base(0.2f, 0.2f, 0.6f, 0.5f);  // blue, saturation 2/3, value 0.6
    const float grey[3] = {0.4f, 0.4f, 0.4f};
    const float red[3] = {0.9f, 0.1f, 0.1f};
    // A grey has no hue, so the red and blue channels stay as they were.
    const ImVec4 same = HueFromColour(base, grey);
    EXPECT_EQ(same.x, base.x);
    EXPECT_EQ(same.z, base.z);
    // Red's hue with the base's saturation and value gives (0.6, 0.2, 0.2), and the base's alpha
    // is kept.
    const ImVec4 tinted = HueFromColour(base, red);
    EXPECT_NEAR(tinted.x, 0.6f, 1e-5f);
    EXPECT_NEAR(tinted.y, 0.2f, 1e-5f);
    EXPECT_NEAR(tinted.z, 0.2f, 1e-5f);
    EXPECT_EQ(tinted.w, 0.5f);
}

TEST(InspectorRulesTest, ValueConversions)
{
    // -5 maps to 2^32 - 5 and back again.
    EXPECT_EQ(InspectorIntAsUnsigned(-5.0f), 4294967291u);
    EXPECT_EQ(InspectorUnsignedAsValue(4294967291u), -5.0f);
    // Fractions are truncated toward zero.
    EXPECT_EQ(InspectorIntAsUnsigned(7.9f), 7u);
    // Out of the 32-bit range, or not a number: no undefined conversion.
    EXPECT_EQ(InspectorIntAsUnsigned(-1e20f), 2147483648u);
    EXPECT_EQ(InspectorIntAsUnsigned(std::nanf("")), 0u);

    // Name lists end at nullptr; none is an empty list.
    static const char* const names[] = {"A", "B", "C", nullptr};
    static const char* const none[] = {nullptr};
    struct Case {
        const char* const* list;
        float value;
        int32_t shown;
    };
    // 1.7 truncates to 1, 99 clamps to the last index (2), -3 and NaN give 0, and an empty or null
    // list gives -1.
    const Case cases[] = {{names, 1.7f, 1}, {names, 99.0f, 2}, {names, -3.0f, 0}, {names, std::nanf(""), 0},
                          {none, 0.0f, -1},  {nullptr, 0.0f, -1}};
    for (const Case& c : cases) {
        Cvar cvar;
        cvar.type = CvarType::Enum;
        cvar.enumNames = c.list;
        cvar.value[0] = c.value;
        EXPECT_EQ(InspectorEnumIndex(&cvar), c.shown) << c.value;
    }
}

// A click on K always sets a key. An edited value sets one only when a key already sits at the
// edit frame.
TEST(InspectorRulesTest, KeyframeDecision)
{
    struct Case {
        bool clicked, keyAtFrame, changed, sets;
    };
    // Each row reads as clicked, key at frame, changed, and then whether a key is set.
    const Case cases[] = {
        {true, false, false, true},  {true, true, false, true},   {false, true, true, true},
        {false, true, false, false}, {false, false, true, false}, {false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InspectorSetsKeyframe(c.clicked, c.keyAtFrame, c.changed), c.sets)
            << c.clicked << c.keyAtFrame << c.changed;
}

// ---- A component with a parameter of every kind ----

// A press in one frame and the release in the next.
void clickAt(HeadlessImGui& ui, const ImVec2& at, const std::function<void()>& frame)
{
    // The press frame and the release frame are separate, as ImGui needs to see the button go down
    // and then up.
    ui.mouseMove(at.x, at.y);
    ui.mouseDown(0);
    frame();
    ui.mouseUp(0);
    frame();
}


// Ends with nullptr, which is how the enum parameter's names are read.
const char* const kModes[] = {"Alpha", "Beta", "Gamma", nullptr};

class InspectedComponent : public EngineComponent {
public:
    // Each register call adds a row to the branch in cvarTreeCurrent, in the order called, so this
    // order is the order of the rows. Inner goes under the Extra branch, which is pushed and
    // popped around it.
    InspectedComponent(Material* root) : EngineComponent(36, "Inspected")
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        // Its minimum and maximum are equal; the tests edit it by typing rather than by sliding.
        CvarTreeRegisterFloat(&free, "Free", 1.0f, 0.0f, 0.0f);
        // -5 is drawn in its unsigned 32-bit form, 4294967291.
        CvarTreeRegisterInt(&count, "Count", -5);
        CvarTreeRegisterButton(&fire, "Fire");
        CvarTreeRegisterColor(&tint, "Tint", {0.1f, 0.2f, 0.3f, 1.0f});
        CvarTreeRegisterVec3(&offset, "Offset", {0.0f, 0.0f, 0.0f});
        CvarTreeRegisterEnum(&mode, "Mode", kModes, 1);
        auto curve = std::make_unique<CvarCurve>();
        curve->points = {{0.0f, 0.5f}, {1.0f, 0.5f}};
        CvarTreeRegisterCurve(&falloff, "Falloff", std::move(curve));
        CvarTreeRegisterMaterial(&surface, "Surface", root);
        // 0.3 is not a valid bool value; drawing rewrites it as 0.
        CvarTreeRegisterBool(&enabled, "Enabled", 0.3f);
        // No resource carries this name, so it is drawn in red with a "Rem" button.
        CvarTreeRegisterResource(&texture, "Texture", "missing_tex", PinType::Texture);
        CvarTreeRegisterVec2(&scale, "Scale", {1.0f, 1.0f});
        CvarTreeRegisterText(&code, "Code", "void main() {}");
        CvarTreeRegisterText(&title, "Title", "hello");
        CvarTreePushBranch("Extra");
        CvarTreeRegisterFloat(&inner, "Inner", 0.0f, 0.0f, 1.0f);
        CvarTreePopBranch();
        CvarTreePopBranch();
        tree->owner = this;
        surface.material = root;
        // Adds the Remap and "Clamp to [0,1]" rows under the texture.
        texture.showTextureRemap = 1;
        // Title becomes a single-line field, unlike Code, which is multi-line and has "-> Editor".
        title.textEditor = 0;
        // Every parameter except the Fire button can take keyframes.
        for (Cvar* c : {&gain, &free, &count, &tint, &offset, &mode, &falloff, &surface, &enabled, &texture, &scale,
                        &code, &title, &inner})
            c->keyframable = 1;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Records each report, in order, for expectOneChange.
    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }
    void OnSelected(bool selected) override { selections += selected ? 1 : 0; }
    void OnRenamed() override { ++renames; }

    Cvar gain, free, count, fire, tint, offset, mode, falloff, surface, enabled, texture, scale, code, title, inner;
    std::unique_ptr<CvarTreeNode> tree;
    std::vector<Cvar*> changed;
    int selections = 0;
    int renames = 0;
};

class InspectorTest : public ::testing::Test {
protected:
    // Enter is mapped so pressEnter reaches the widgets. A clone under root gives the Surface
    // combo the entry m1. Two textures and one non-texture object let the Texture combo's
    // filtering be checked. The selection puts the unknown id 999 before the component's id. One
    // frame is drawn at edit frame 0 so that every test starts with text positions.
    InspectorTest()
    {
        EditCurveWidgetResetState();
        ui.io().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        root.clones.push_back(&clone);
        component = new InspectedComponent(&root);
        component->id = 77;
        project.project->components->push_back(component);
        ResourceManagerStorage::AddTexture(CurrentStorage, "tex_a", nullptr);
        ResourceManagerStorage::AddTexture(CurrentStorage, "tex_b", nullptr);
        ResourceManagerStorage::AddObject(CurrentStorage, "not_a_texture", nullptr);
        nodeEditor = &editor;
        editor.selection = {999, component->id};
        savedEditFrame = editFrame;
        editFrame = 0;
        frame();
    }
    // Restores the globals that the constructor swapped and drops any keyframe tracks the test
    // made.
    ~InspectorTest() override
    {
        nodeEditor = nullptr;
        editFrame = savedEditFrame;
        keyframeTracks.clear();
        EditCurveWidgetResetState();
    }

    // Texts are gathered from every command list, because combo popups are drawn in windows of
    // their own.
    void frame()
    {
        ui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 1380));
            DrawNodeConfigurationEditor();
        });
        texts.clear();
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
                texts.push_back(t);
    }

    // Returns the first match. A miss fails the test and returns an empty static entry, so the
    // caller can carry on.
    const DrawnText& text(const std::string& wanted)
    {
        for (const DrawnText& t : texts)
            if (t.text == wanted)
                return t;
        ADD_FAILURE() << "no text " << wanted;
        static DrawnText none;
        return none;
    }
    bool drawn(const std::string& wanted) const
    {
        for (const DrawnText& t : texts)
            if (t.text == wanted)
                return true;
        return false;
    }
    // A text drawn on the same line as the row's label.
    const DrawnText* onRow(const std::string& label, const std::string& wanted)
    {
        const float y = text(label).position.y;
        for (const DrawnText& t : texts)
            if (t.text == wanted && std::fabs(t.position.y - y) < 1.0f)
                return &t;
        return nullptr;
    }
    float fontSize() const { return ImGui::GetIO().Fonts->Fonts[0]->FontSize; }
    // Inside the widget frame just left of its label.
    ImVec2 beforeLabel(const std::string& label)
    {
        const DrawnText& t = text(label);
        return ImVec2(t.position.x - ImGui::GetStyle().ItemInnerSpacing.x - 8.0f, t.position.y + fontSize() / 2);
    }
    // Of the n-th text drawn so, in drawing order.
    ImVec2 centreOf(const std::string& wanted, int n = 0)
    {
        for (const DrawnText& t : texts)
            if (t.text == wanted && n-- == 0)
                return ImVec2(t.position.x + 3.0f, t.position.y + fontSize() / 2);
        ADD_FAILURE() << "no text " << wanted;
        return ImVec2();
    }
    // The first frame of the row's widget: right after its "K" button.
    ImVec2 widgetStart(const std::string& label)
    {
        const DrawnText* k = onRow(label, "K");
        EXPECT_NE(k, nullptr) << label;
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(k->position.x + ImGui::CalcTextSize("K").x + style.FramePadding.x + style.ItemSpacing.x + 6.0f,
                      k->position.y + fontSize() / 2);
    }

    void click(const ImVec2& at)
    {
        clickAt(ui, at, [this] { frame(); });
    }
    // Press, move and release, each in its own frame.
    void drag(const ImVec2& at, float dx)
    {
        ui.mouseMove(at.x, at.y);
        ui.mouseDown(0);
        frame();
        ui.mouseMove(at.x + dx, at.y);
        frame();
        ui.mouseUp(0);
        frame();
    }
    void type(const char* characters)
    {
        ui.typeText(characters);
        frame();
    }
    void pressEnter()
    {
        ui.keyDown(GLFW_KEY_ENTER);
        frame();
        ui.keyUp(GLFW_KEY_ENTER);
        frame();
    }
    // Clicking the window's empty bottom ends any text edit.
    void clickAway() { click(ImVec2(450.0f, 1360.0f)); }
    // The extra frame is needed before the popup's items can be clicked.
    void choose(const std::string& comboLabel, const std::string& item)
    {
        click(beforeLabel(comboLabel));
        frame();  // a new popup is measured in its first frame and drawn from the next
        click(centreOf(item));
    }
    // The owner heard of exactly this parameter, once, since the last check.
    void expectOneChange(const Cvar& cvar, const char* what)
    {
        EXPECT_EQ(component->changed, std::vector<Cvar*>{const_cast<Cvar*>(&cvar)}) << what;
        component->changed.clear();
    }

    // The display is taller than the 1380 px window, so the whole window fits on screen.
    HeadlessImGui ui{1280.0f, 1400.0f};
    CurrentProjectScope project;
    NodeEditor editor;
    Material root{"flat", 0, nullptr, nullptr};
    Material clone{"m1", 0, nullptr, nullptr};
    InspectedComponent* component = nullptr;
    std::vector<DrawnText> texts;
    int32_t savedEditFrame = 0;
};

TEST_F(InspectorTest, ShowsTheSelectedComponentAndItsRows)
{
    // The unknown id is skipped; the component is shown, selected and told so.
    EXPECT_TRUE(component->selected);
    EXPECT_GE(component->selections, 1);
    EXPECT_TRUE(drawn("Inspected"));
    EXPECT_TRUE(drawn("Add Tag"));
    // The int in its unsigned 32-bit form; a bool of 0.3 rewritten as false.
    EXPECT_TRUE(drawn("4294967291"));
    EXPECT_EQ(component->count.value[0], -5.0f);
    EXPECT_EQ(component->enabled.value[0], 0.0f);
    // A name that no resource carries, in red, with "Rem" before it.
    EXPECT_EQ(text("missing_tex").colour, ImGui::GetColorU32(ImVec4(0.8f, 0.2f, 0.2f, 1.0f)));
    EXPECT_NE(onRow("missing_tex", "Rem"), nullptr);
    // "CV" only for exposable kinds; "CV" and "K" only on the top branch's rows.
    EXPECT_NE(onRow("Gain", "CV"), nullptr);
    // The curve's "Interpolation Type" row has a K button but no CV.
    EXPECT_EQ(onRow("Interpolation Type", "CV"), nullptr);
    EXPECT_NE(onRow("Interpolation Type", "K"), nullptr);
    EXPECT_TRUE(drawn("Extra"));
    // Inner sits in the Extra branch, whose rows have neither K nor CV.
    EXPECT_EQ(onRow("Inner", "K"), nullptr);
    EXPECT_EQ(onRow("Inner", "CV"), nullptr);
    EXPECT_TRUE(component->changed.empty());

    // A branch's secondary text follows its name in the header.
    component->tree->children[0]->label = "slot a";
    frame();
    EXPECT_TRUE(drawn("Extra (slot a)"));
    EXPECT_FALSE(drawn("Extra"));
}

TEST_F(InspectorTest, EveryKindOfEditButACurvesTellsTheOwnerOnce)
{
    LogCapture log;

    // A click near the right end of Gain's 0–2 slider.
    click(beforeLabel("Gain"));
    EXPECT_GT(component->gain.value[0], 1.5f);
    expectOneChange(component->gain, "slider");

    // Typing changes the value; clicking away commits it.
    click(beforeLabel("Free"));
    type("5");
    clickAway();
    EXPECT_NE(component->free.value[0], 1.0f);
    expectOneChange(component->free, "free number");

    // The int keeps its value until Enter; its unsigned form maps back.
    click(beforeLabel("Count"));
    // 4294967290 is the unsigned form of -6; the value only changes on Enter.
    type("4294967290");
    EXPECT_EQ(component->count.value[0], -5.0f);
    pressEnter();
    EXPECT_EQ(component->count.value[0], -6.0f);
    expectOneChange(component->count, "int");
    // Ending the edit by clicking away may report again, so the record is cleared after it.
    clickAway();
    component->changed.clear();

    click(centreOf("Fire"));
    expectOneChange(component->fire, "button");

    // Dragging the first field, red, to the right.
    drag(widgetStart("Tint"), 20.0f);
    EXPECT_NE(component->tint.value[0], 0.1f);
    expectOneChange(component->tint, "colour");

    // beforeLabel hits the last field, z, and a 20 px drag to the right takes it past 1.
    drag(beforeLabel("Offset"), 20.0f);
    EXPECT_GT(component->offset.value[2], 1.0f);
    expectOneChange(component->offset, "vec3");

    // Gamma is index 2 in kModes.
    choose("Mode", "Gamma");
    EXPECT_EQ(component->mode.value[0], 2.0f);
    expectOneChange(component->mode, "enum");

    // A curve's edits are told to no one.
    choose("Interpolation Type", "Cubic");
    EXPECT_EQ(component->falloff.curve->interpolation, CurveCubic);
    EXPECT_TRUE(component->changed.empty()) << "interpolation";

    // A double-click on the flat curve, 50 pixels above the canvas's bottom.
    const DrawnText& combo = text("Interpolation Type");
    const ImGuiStyle& style = ImGui::GetStyle();
    // The combo frame's top is the text's y minus the frame padding. The curve canvas begins one
    // frame height and one item spacing below that.
    const float canvasTop = combo.position.y - style.FramePadding.y + ImGui::GetFrameHeight() + style.ItemSpacing.y;
    // text("CV") gives the first CV drawn, Gain's, which serves as an x reference. The two clicks
    // make a double-click on the flat 0.5 line, which adds a point between the two end points.
    const ImVec2 onCurve(text("CV").position.x + 60.0f, canvasTop + 50.0f);
    click(onCurve);
    click(onCurve);
    ASSERT_EQ(component->falloff.curve->points.size(), 3u);
    EXPECT_NEAR(component->falloff.curve->points[1].second, 0.5f, 0.02f);
    EXPECT_TRUE(component->changed.empty()) << "curve point";

    // m1 is the clone pushed into root.clones in the fixture.
    choose("Surface", "m1");
    EXPECT_EQ(component->surface.material, &clone);
    EXPECT_TRUE(log.contains("\"Selected material:1 : m1\"")) << log.dump();
    expectOneChange(component->surface, "material");

    click(beforeLabel("Enabled"));
    EXPECT_EQ(component->enabled.value[0], 1.0f);
    expectOneChange(component->enabled, "bool");

    // Resources of the parameter's kind only, in name order.
    choose("Texture", "tex_b");
    EXPECT_EQ(component->texture.text, "tex_b");
    EXPECT_TRUE(log.contains("[ui_handle_cvar_tree_node_cvar :")) << log.dump();
    EXPECT_TRUE(log.contains("\"Selected resource:2 : tex_b\"")) << log.dump();
    EXPECT_FALSE(drawn("not_a_texture"));
    expectOneChange(component->texture, "resource");
    // The Rem click clears the name, and the row then shows "<undefined>".
    click(centreOf("Rem"));
    EXPECT_EQ(component->texture.text, "");
    EXPECT_TRUE(drawn("<undefined>"));
    expectOneChange(component->texture, "Rem");
    // The first entry, the name itself, clears the reference too.
    frame();  // the row without "Rem"
    choose("Texture", "tex_a");
    expectOneChange(component->texture, "resource");
    // Opens the combo; the extra frame lets its popup be drawn.
    click(beforeLabel("Texture"));
    frame();
    // Occurrence 0 is the combo's preview, so occurrence 1 is the popup's first entry.
    click(centreOf("tex_a", 1));
    EXPECT_EQ(component->texture.text, "");
    expectOneChange(component->texture, "first entry");
    // The Remap slider exists only because showTextureRemap is set.
    drag(beforeLabel("Remap"), 20.0f);
    EXPECT_GT(component->texture.remapTo, 1.0f);
    expectOneChange(component->texture, "remap");
    click(beforeLabel("Clamp to [0,1]"));
    EXPECT_EQ(component->texture.clip01, 1);
    expectOneChange(component->texture, "clamp");

    // beforeLabel hits Scale's second field, y.
    drag(beforeLabel("Scale"), 20.0f);
    EXPECT_GT(component->scale.value[1], 2.0f);
    expectOneChange(component->scale, "vec2");

    const DrawnText& code = text("Code");
    // Clicking three text lines below the Code label lands inside its multi-line box.
    click(ImVec2(code.position.x + 40.0f, code.position.y + 3.0f * fontSize()));
    type("x");
    EXPECT_NE(component->code.text.find('x'), std::string::npos);
    expectOneChange(component->code, "multi-line text");
    clickAway();

    // Typing appends to "hello" straight away and reports the change without waiting for Enter.
    click(beforeLabel("Title"));
    type("y");
    EXPECT_EQ(component->title.text, "helloy");
    expectOneChange(component->title, "text");
    clickAway();
    // Nothing was reported after the last edit ended.
    EXPECT_TRUE(component->changed.empty());
}

TEST_F(InspectorTest, CvTogglesTheInputPinAndEditorButtonGivesAnId)
{
    const DrawnText* cv = onRow("Gain", "CV");
    ASSERT_NE(cv, nullptr);
    // Each CV click toggles graphExposed and adds or removes one input pin.
    click(ImVec2(cv->position.x + 4.0f, cv->position.y + 4.0f));
    EXPECT_EQ(component->gain.graphExposed, 1);
    ASSERT_EQ(component->parameterInputs.size(), 1u);
    frame();
    // An exposed parameter's CV is drawn in green.
    EXPECT_EQ(onRow("Gain", "CV")->colour, ImGui::GetColorU32(ImVec4(0.3f, 1.0f, 0.3f, 1.0f)));
    click(ImVec2(cv->position.x + 4.0f, cv->position.y + 4.0f));
    EXPECT_EQ(component->gain.graphExposed, 0);
    EXPECT_TRUE(component->parameterInputs.empty());

    // The parameter gets an id and the Shader Editor its text, unchanged.
    std::unique_ptr<ShaderEditorState> shaderEditor(ShaderEditorStateCreate());
    ShaderEditorState* const savedShaderEditor = shaderEditorState;
    shaderEditorState = shaderEditor.get();
    EXPECT_EQ(component->code.uuid, 0u);
    click(centreOf("-> Editor"));
    shaderEditorState = savedShaderEditor;
    EXPECT_NE(component->code.uuid, 0u);
    EXPECT_EQ(shaderEditor->parameterUid, component->code.uuid);
    EXPECT_EQ(shaderEditor->componentId, 77);
    EXPECT_EQ(shaderEditor->editor.GetText(), "void main() {}");
    // The Shader Editor receives the parameter's new uuid, the owner's id 77 and the code
    // unchanged.
    EXPECT_EQ(shaderEditor->countdown, 50);
    EXPECT_TRUE(component->changed.empty());
}

TEST_F(InspectorTest, KeyButtonAndEditsFollowTheKeyframeRule)
{
    // Edit frame 10; with no keys yet, K is drawn in white.
    editFrame = 10;
    frame();
    const DrawnText* k = onRow("Gain", "K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->colour, ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f)));
    // The K click creates a key at frame 10 holding the current 0.5 and gives the parameter a
    // uuid.
    click(ImVec2(k->position.x + 3.0f, k->position.y + 4.0f));
    ASSERT_TRUE(HasKeyframes(&component->gain));
    EXPECT_NE(component->gain.uuid, 0u);
    EXPECT_EQ(EvaluateKeyframes(&component->gain, 10)[0], 0.5f);
    frame();
    // Orange marks a key at the edit frame.
    EXPECT_EQ(onRow("Gain", "K")->colour, ImGui::GetColorU32(ImVec4(0.7f, 0.3f, 0.1f, 1.0f)));

    // A change while a key sits at the edit frame rewrites that key.
    click(beforeLabel("Gain"));
    const float edited = component->gain.value[0];
    EXPECT_GT(edited, 1.5f);
    EXPECT_EQ(EvaluateKeyframes(&component->gain, 10)[0], edited);
    ASSERT_EQ(FindKeyframeTrack(&component->gain)->keys.size(), 1u);

    // Keys only at other frames: an edit adds none.
    editFrame = 20;
    frame();
    EXPECT_EQ(onRow("Gain", "K")->colour, ImGui::GetColorU32(ImVec4(0.3f, 1.0f, 0.1f, 1.0f)));
    // A 300 px drag to the left lowers Gain, but with no key at frame 20 the track keeps its
    // single key.
    drag(beforeLabel("Gain"), -300.0f);
    EXPECT_NE(component->gain.value[0], edited);
    EXPECT_EQ(FindKeyframeTrack(&component->gain)->keys.size(), 1u);
    // Keyframable rows without keys make no track by being drawn.
    EXPECT_EQ(FindKeyframeTrack(&component->offset), nullptr);
}

TEST_F(InspectorTest, NameFieldRenamesOnEnter)
{
    // Typing changes the name on every keystroke, but OnRenamed and the tree's name wait for
    // Enter.
    click(beforeLabel("Name"));
    type("Z");
    EXPECT_EQ(component->name, "InspectedZ");
    EXPECT_EQ(component->renames, 0);
    pressEnter();
    EXPECT_EQ(component->renames, 1);
    EXPECT_EQ(component->tree->name, "InspectedZ");
}

// Two parameters of one name in one branch are rows of their own: a drag on
// one leaves the other as it was.
TEST(InspectorRowsTest, TwoParametersOfOneNameInABranchAreEditedApart)
{
    HeadlessImGui ui;
    CvarTreeNode node("Twins", nullptr);
    Cvar first;
    Cvar second;
    for (Cvar* cvar : {&first, &second}) {
        cvar->name = "Twin";
        cvar->type = CvarType::Float;
        cvar->max = 1.0f;
        node.cvars.push_back(cvar);
    }
    first.value[0] = 0.2f;
    second.value[0] = 0.8f;
    std::vector<DrawnText> texts;
    // The node is opened on every frame, and only this one window is drawn, so its text is in the
    // first command list.
    auto frame = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 300));
            ImGui::Begin("rows");
            node.open = true;
            DrawCvarTreeNode(&node);
            ImGui::End();
        });
        texts = DrawnTexts(*ImGui::GetDrawData()->CmdLists[0]);
    };
    frame();
    // The first row's slider, near its right end.
    const auto label = std::find_if(texts.begin(), texts.end(), [](const DrawnText& t) { return t.text == "Twin"; });
    ASSERT_NE(label, texts.end());
    // Near the right end of the first Twin slider, so its value goes past 0.8 while the second
    // stays at 0.8.
    const ImVec2 press(label->position.x - ImGui::GetStyle().ItemInnerSpacing.x - 8.0f, label->position.y + 4.0f);
    clickAt(ui, press, frame);
    EXPECT_GT(first.value[0], 0.8f);
    EXPECT_EQ(second.value[0], 0.8f);
}

// ---- Tags ----

class TagsEditorTest : public ::testing::Test {
protected:
    // Only the tags editor is drawn, so its text is in the first command list.
    void frame()
    {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 400));
            ImGui::Begin("tags");
            DrawTagsEditor(&component);
            ImGui::End();
        });
        texts = DrawnTexts(*ImGui::GetDrawData()->CmdLists[0]);
    }
    // The n-th drawn text (in drawing order).
    ImVec2 nth(const std::string& wanted, int n)
    {
        for (const DrawnText& t : texts)
            if (t.text == wanted && n-- == 0)
                return ImVec2(t.position.x + 3.0f, t.position.y + 4.0f);
        ADD_FAILURE() << wanted;
        return ImVec2();
    }
    void click(const ImVec2& at)
    {
        clickAt(ui, at, [this] { frame(); });
        // The extra frame draws the rows as the click left them, so the next lookup sees the new
        // list.
        frame();  // the rows as the click left them
    }

    HeadlessImGui ui;
    InspectedComponent component{nullptr};
    std::vector<DrawnText> texts;
};

TEST_F(TagsEditorTest, RemoveAndAddRebuildTheList)
{
    frame();
    click(nth("Add Tag", 0));
    EXPECT_EQ(component.tags, std::vector<std::string>{"New Tag 0"});

    component.tags = {"a", "b", "c"};
    frame();
    // Occurrence 1 is the Remove button for "b".
    click(nth("Remove", 1));
    EXPECT_EQ(component.tags, (std::vector<std::string>{"a", "c"}));
    // Named after the count at that moment, even when that text exists already.
    click(nth("Add Tag", 0));
    EXPECT_EQ(component.tags, (std::vector<std::string>{"a", "c", "New Tag 2"}));
    component.tags = {"a", "New Tag 1"};
    frame();
    // The count is 2 again, giving a second "New Tag 2"-style name even though "New Tag 1" is
    // already in the list.
    click(nth("Add Tag", 0));
    EXPECT_EQ(component.tags, (std::vector<std::string>{"a", "New Tag 1", "New Tag 2"}));
    // Rows go by position: duplicates have rows of their own.
    component.tags = {"a", "x", "x"};
    frame();
    // The third Remove takes out the second "x", leaving the first one.
    click(nth("Remove", 2));
    EXPECT_EQ(component.tags, (std::vector<std::string>{"a", "x"}));

    // Editing a tag rewrites the list in the frame of the edit.
    const ImVec2 tag = nth("a", 0);
    // 100 px to the right of the tag's text is inside its input field; typing appends "!".
    click(ImVec2(tag.x + 100.0f, tag.y));
    ui.typeText("!");
    frame();
    EXPECT_EQ(component.tags, (std::vector<std::string>{"a!", "x"}));
}

}  // namespace
