/*
 * Keeps one text parameter of one engine component in a code editor widget and copies the typed
 * text back into it. ShaderEditorAssign records the component id, the parameter uid and the
 * project current at the time. Each drawn frame counts down, and at zero ShaderEditorWriteBack
 * finds the parameter again through that project, copies differing text in and calls the owner's
 * OnParameterChanged. ShaderEditorWritePending copies the text early without telling the owner, so
 * the next write-back still does.
 */
#include "editor/shader_editor.h"

#include "editor/ui.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"

#include <imgui.h>

#include <algorithm>

const char* const kShaderEditorUnassignedText = "<engine component and variable no assigned>";

namespace {

// A look-up result: the node holding the parameter, needed to find its owner, and the parameter
// itself; both are null when nothing matched.
struct FoundParameter {
    CvarTreeNode* node = nullptr;
    Cvar* cvar = nullptr;
};

// The node's own parameters first, then each child in order, depth first.
FoundParameter findParameter(CvarTreeNode* node, uint64_t uid)
{
    if (!node || uid == 0)
        return {};
    for (Cvar* cvar : node->cvars)
        if (cvar && cvar->uuid == uid)
            return {node, cvar};
    for (CvarTreeNode* child : node->children) {
        FoundParameter found = findParameter(child, uid);
        if (found.cvar)
            return found;
    }
    return {};
}

// Only a project that still exists is looked into.
bool projectAlive(const Project* project)
{
    if (!project)
        return false;
    if (project == CurrentProject || project == GlobalProject)
        return true;
    return std::find(ProjectList.begin(), ProjectList.end(), project) != ProjectList.end();
}

EngineComponent* findComponent(const ShaderEditorState* state)
{
    // A recorded project that is no longer alive yields no list, so the look-up fails and the
    // write-back unassigns; only a state with no recorded project falls back to CurrentComponents.
    const Project* project = projectAlive(state->project) ? state->project : nullptr;
    const std::vector<EngineComponent*>* components =
        project ? project->components.get() : (state->project ? nullptr : CurrentComponents);
    if (!components)
        return nullptr;
    for (EngineComponent* component : *components)
        if (component && component->id == state->componentId)
            return component;
    return nullptr;
}

FoundParameter findAssigned(const ShaderEditorState* state)
{
    EngineComponent* component = findComponent(state);
    return component ? findParameter(component->GetParameterTree(), state->parameterUid) : FoundParameter{};
}

// The text as given, without a line break added after the last line: opening
// a parameter and typing nothing leaves it as it was. False when the
// parameter held it already.
bool takeText(ShaderEditorState* state, Cvar* cvar)
{
    std::string text = state->editor.GetText();
    // Unchanged text is not written, so the caller can skip OnParameterChanged and the rebuild it
    // causes.
    if (text == cvar->text)
        return false;
    cvar->text = std::move(text);
    return true;
}

void unassign(ShaderEditorState* state)
{
    state->componentId = 0;
    state->parameterUid = 0;
    state->project = nullptr;
    state->unannounced = false;
    // With uid 0 the countdown in DrawShaderEditorWindow makes no further attempts.
    state->editor.SetText(kShaderEditorUnassignedText);
    state->countdown = kShaderEditorWriteBackFrames;
}

}  // namespace

ShaderEditorState* ShaderEditorStateCreate()
{
    auto* state = new ShaderEditorState;
    state->editor.SetColorizerEnabled(true);
    state->editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    return state;
}

bool ShaderEditorHasFocus(const ShaderEditorState* state)
{
    return state && state->focused;
}

uint64_t ShaderEditorAssignedUid(const ShaderEditorState* state)
{
    return state ? state->parameterUid : 0;
}

void ShaderEditorAssign(ShaderEditorState* state, int32_t componentId, uint64_t parameterUid,
                        const std::string& text)
{
    if (!state)
        return;
    // Text typed for a different parameter is written before the state is overwritten; reassigning
    // the same uid replaces the editor's text without writing it first.
    if (state->parameterUid != 0 && state->parameterUid != parameterUid)
        ShaderEditorWriteBack(state);
    state->componentId = componentId;
    state->parameterUid = parameterUid;
    state->project = CurrentProject;
    state->editor.SetText(text);
    state->countdown = kShaderEditorWriteBackFrames;
}

bool ShaderEditorWriteBack(ShaderEditorState* state)
{
    if (!state || state->parameterUid == 0)
        return false;
    const FoundParameter found = findAssigned(state);
    if (!found.cvar) {
        unassign(state);
        return false;
    }
    // Each attempt restarts the countdown, so while a parameter stays assigned an attempt comes
    // every 50 frames, not every frame.
    state->countdown = kShaderEditorWriteBackFrames;
    // When the parameter already held the text and no early save waits to be announced, the owner
    // is not told.
    if (!takeText(state, found.cvar) && !state->unannounced)
        return true;
    state->unannounced = false;
    if (EngineComponent* owner = CvarTreeNode::FindOwner(found.node)) {
        // The owner rebuilds with its own project current.
        Project* previous = CurrentProject;
        // The owner is told with the recorded project current, then the previous one is restored;
        // a null previous project is not restored.
        const bool switchProject = state->project && state->project != CurrentProject;
        if (switchProject)
            MakeProjectCurrent(state->project);
        owner->OnParameterChanged(found.cvar);
        if (switchProject && previous)
            MakeProjectCurrent(previous);
    }
    return true;
}

void ShaderEditorWritePending(ShaderEditorState* state)
{
    if (!state || state->parameterUid == 0)
        return;
    // A parameter that is gone is left to the countdown's attempt.
    const FoundParameter found = findAssigned(state);
    // Only a real change marks the text unannounced; the countdown is left running.
    if (found.cvar && takeText(state, found.cvar))
        state->unannounced = true;
}

void DrawShaderEditorWindow()
{
    DrawShaderEditorWindow(shaderEditorState);
}

void DrawShaderEditorWindow(ShaderEditorState* state)
{
    if (!state)
        return;
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Shader Editor", nullptr,
                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::BeginChild("##TextRenderer", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_HorizontalScrollbar |
                          ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    // Read inside the child, so it is true only while the text area has focus; handleSpaceKey then
    // leaves Space to the editor.
    state->focused = ImGui::IsWindowFocused();

    state->editor.SetImGuiChildIgnored(true);
    state->editor.Render(ImVec2(0.0f, 0.0f));
    if (state->editor.IsTextChanged())
        state->countdown = kShaderEditorWriteBackFrames;

    // The frame of the last edit counts as the first of the 50.
    if (state->countdown > 0)
        --state->countdown;
    // Example: an edit at frame N sets 50 and this frame leaves 49; frames N+1 to N+49 bring it to
    // 0, so the attempt runs at N+49.
    if (state->countdown == 0 && state->parameterUid != 0)
        ShaderEditorWriteBack(state);

    ImGui::EndChild();
    ImGui::End();
}
