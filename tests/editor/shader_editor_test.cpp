#include "editor/shader_editor.h"

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/ids.h"
#include "graph/project.h"
#include "graph/scoped_project.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A component with program text at the top of its tree and in a branch.
class ProgramComponent : public EngineComponent {
public:
    ProgramComponent() : EngineComponent(36, "Program")
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterText(&code, "Code", "abc");
        CvarTreePushBranch("Extra");
        CvarTreeRegisterText(&inner, "Inner", "x\n");
        CvarTreePopBranch();
        CvarTreePopBranch();
        tree->owner = this;
        code.uuid = nextUniqueId();
        inner.uuid = nextUniqueId();
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnParameterChanged(Cvar* parameter) override
    {
        changed.push_back(parameter);
        currentAtChange.push_back(CurrentProject);
    }

    Cvar code, inner;
    std::unique_ptr<CvarTreeNode> tree;
    std::vector<Cvar*> changed;
    std::vector<Project*> currentAtChange;
};

class ShaderEditorTest : public ::testing::Test {
protected:
    ShaderEditorTest()
    {
        m_previousProjects = ProjectList;
        ProjectList = {scope.project, other};
        component = new ProgramComponent;
        component->id = 42;
        scope.project->components->push_back(component);
        state.reset(ShaderEditorStateCreate());
    }
    ~ShaderEditorTest() override
    {
        MakeProjectCurrent(scope.project);
        ProjectList = m_previousProjects;
        // The project list of the process owns `other`: projects live for the whole run.
    }

    void frame()
    {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
            DrawShaderEditorWindow(state.get());
        });
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }

    // A click at the end of the text area's first line gives it the focus.
    void focusText()
    {
        frame();
        ImGuiWindow* region = nullptr;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string(window->Name).find("##TextRenderer") != std::string::npos)
                region = window;
        ASSERT_NE(region, nullptr);
        const ImVec2 point(region->Pos.x + region->Size.x - 20.0f, region->Pos.y + 5.0f);
        ui.click(point.x, point.y, [this] {
            ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
            DrawShaderEditorWindow(state.get());
        });
        ASSERT_TRUE(state->focused);
    }

    void assign(Cvar& parameter) { ShaderEditorAssign(state.get(), component->id, parameter.uuid, parameter.text); }

    HeadlessImGui ui{900.0f, 700.0f};
    CurrentProjectScope scope;
    Project* other = CreateProject("other");
    ProgramComponent* component = nullptr;
    std::unique_ptr<ShaderEditorState> state;

private:
    std::vector<Project*> m_previousProjects;
};

TEST_F(ShaderEditorTest, StartsUnassignedWithGlslColouring)
{
    EXPECT_EQ(state->componentId, -1);
    EXPECT_EQ(state->parameterUid, 0u);
    EXPECT_EQ(state->countdown, 0);
    EXPECT_FALSE(ShaderEditorHasFocus(state.get()));
    EXPECT_EQ(state->editor.GetLanguageDefinition().name, "GLSL");
    EXPECT_EQ(state->editor.GetText(), "");
    frames(60);  // unassigned: typing goes nowhere
    EXPECT_EQ(state->parameterUid, 0u);
}

TEST_F(ShaderEditorTest, OpeningAParameterChangesNothingWhileNothingIsTyped)
{
    for (const char* text : {"abc", "abc\n", ""}) {
        SCOPED_TRACE(text);
        component->code.text = text;
        component->changed.clear();
        state->parameterUid = 0;
        assign(component->code);
        EXPECT_EQ(ShaderEditorAssignedUid(state.get()), component->code.uuid);
        EXPECT_EQ(state->countdown, 50);
        frames(120);
        EXPECT_EQ(component->code.text, text);
        EXPECT_TRUE(component->changed.empty());
    }
}

TEST_F(ShaderEditorTest, OneKeystrokeIsWrittenBack49FramesLaterOnce)
{
    assign(component->code);
    focusText();
    ui.typeText("d");
    frame();  // the edit frame counts as the first of the 50
    frames(48);
    EXPECT_EQ(component->code.text, "abc");
    EXPECT_TRUE(component->changed.empty());
    frame();
    EXPECT_EQ(component->code.text, "abcd");
    ASSERT_EQ(component->changed, std::vector<Cvar*>{&component->code});
    frames(150);
    EXPECT_EQ(component->changed.size(), 1u);
}

TEST_F(ShaderEditorTest, TypingForSixtyFramesWritesOnly49FramesAfterTheLastKeystroke)
{
    assign(component->code);
    focusText();
    for (int i = 0; i < 60; ++i) {
        ui.typeText("x");
        frame();
        ASSERT_TRUE(component->changed.empty()) << "keystroke " << i;
    }
    frames(48);
    EXPECT_TRUE(component->changed.empty());
    frame();
    EXPECT_EQ(component->code.text, "abc" + std::string(60, 'x'));
    EXPECT_EQ(component->changed.size(), 1u);
}

TEST_F(ShaderEditorTest, TypedTextReachesItsComponentAfterAProjectSwitch)
{
    assign(component->code);
    focusText();
    ui.typeText("!");
    frame();
    MakeProjectCurrent(other);
    frames(49);
    EXPECT_EQ(component->code.text, "abc!");
    ASSERT_EQ(component->currentAtChange, std::vector<Project*>{scope.project});
    EXPECT_EQ(CurrentProject, other);
    EXPECT_EQ(ShaderEditorAssignedUid(state.get()), component->code.uuid);
}

// A save takes what was typed at once, wherever the editor's project is;
// the component still hears of it only once the countdown runs out, once.
TEST_F(ShaderEditorTest, ASaveTakesTypedTextAtOnceAndTheRebuildStillWaits)
{
    assign(component->code);
    focusText();
    ui.typeText("d");
    frame();  // the edit frame counts as the first of the 50
    frames(10);
    MakeProjectCurrent(other);
    ShaderEditorWritePending(state.get());
    EXPECT_EQ(component->code.text, "abcd");
    EXPECT_TRUE(component->changed.empty());
    frames(38);
    EXPECT_TRUE(component->changed.empty());
    frame();
    ASSERT_EQ(component->changed, std::vector<Cvar*>{&component->code});
    EXPECT_EQ(component->currentAtChange, std::vector<Project*>{scope.project});
    frames(120);
    EXPECT_EQ(component->changed.size(), 1u);

    // Nothing new typed: a save changes nothing and no one is told.
    ShaderEditorWritePending(state.get());
    frames(60);
    EXPECT_EQ(component->changed.size(), 1u);

    // Typing on after a save: the countdown writes the newer text, once.
    ui.typeText("e");
    frame();
    ShaderEditorWritePending(state.get());
    ui.typeText("f");
    frames(50);
    EXPECT_EQ(component->code.text, "abcdef");
    EXPECT_EQ(component->changed.size(), 2u);
}

TEST_F(ShaderEditorTest, PointingAtAnotherParameterWritesThePendingTextFirst)
{
    assign(component->code);
    focusText();
    ui.typeText("q");
    frame();
    assign(component->inner);
    EXPECT_EQ(component->code.text, "abcq");
    EXPECT_EQ(component->changed, std::vector<Cvar*>{&component->code});
    EXPECT_EQ(state->editor.GetText(), "x\n");
    EXPECT_EQ(state->editor.UndoIndex(), 0);

    // The branch's parameter is found in its child node, and written back there.
    focusText();
    ui.typeText("y");
    frames(50);
    EXPECT_EQ(component->inner.text.find('y') != std::string::npos, true);
    EXPECT_EQ(component->changed.back(), &component->inner);
}

TEST_F(ShaderEditorTest, AParameterThatIsGoneLeavesTheEditorUnassigned)
{
    assign(component->code);
    component->code.uuid = nextUniqueId();
    frames(49);  // assigned between frames: the 50th frame makes the attempt
    EXPECT_EQ(state->parameterUid != 0u, true);
    frame();
    EXPECT_EQ(state->componentId, 0);
    EXPECT_EQ(state->parameterUid, 0u);
    EXPECT_EQ(state->editor.GetText(), "<engine component and variable no assigned>");
    EXPECT_TRUE(component->changed.empty());
}

// A deleted component's typed text is dropped at the next attempt, which
// finds the component gone; text a save took from the editor is not announced
// for the next parameter opened.
TEST_F(ShaderEditorTest, ADeletedComponentsTypedTextIsDroppedAtTheNextAttempt)
{
    assign(component->code);
    focusText();
    ui.typeText("z");
    frame();
    ShaderEditorWritePending(state.get());
    std::unique_ptr<ProgramComponent> deleted(component);
    std::erase(*scope.project->components, component);
    frames(50);
    EXPECT_EQ(state->parameterUid, 0u);
    EXPECT_EQ(state->editor.GetText(), "<engine component and variable no assigned>");
    EXPECT_TRUE(deleted->changed.empty());

    auto* next = new ProgramComponent;
    next->id = 43;
    scope.project->components->push_back(next);
    ShaderEditorAssign(state.get(), next->id, next->inner.uuid, next->inner.text);
    frames(49);
    ASSERT_EQ(state->parameterUid, next->inner.uuid);
    frames(100);
    EXPECT_TRUE(next->changed.empty()) << "an unedited text is not announced";
}

}  // namespace
