// The code editor over a 5,000-line shader: one frame drawing its visible part
// in a headless Dear ImGui context 1920 x 1080, colouring the whole text, and
// a character typed and erased in the middle (alone, and with the colouring
// each asks for).
// Targets: a frame under 1 ms, a keystroke under 0.2 ms.

#include "editor/code_editor.h"
#include "support/imgui_headless.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

namespace {

constexpr int kLines = 5000;

std::string shaderText()
{
    std::string text = "#version 460\n/* generated\n   for the benchmark */\nuniform sampler2D tex;\n";
    for (int i = 4; i < kLines; ++i) {
        switch (i % 4) {
        case 0: text += fmt::format("float f{0}(vec2 uv) {{\n", i); break;
        case 1: text += fmt::format("\tvec3 c = texture(tex, uv + vec2(0.5f * {0}.0, -0.25)).rgb; // tap {0}\n", i); break;
        case 2: text += "\treturn abs(dot(c, vec3(0.2126, 0.7152, 0.0722))) + 1e-3;\n"; break;
        default: text += "}\n"; break;
        }
    }
    return text;
}

void colourAll(CodeEditorWidget& editor)
{
    while (editor.ColorizePending())
        editor.Colorize();
}

void drawFrame(HeadlessImGui& ui, CodeEditorWidget& editor)
{
    ui.frame([&editor] {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 1000.0f));
        ImGui::Begin("Shader Editor", nullptr, ImGuiWindowFlags_NoSavedSettings);
        editor.Render();
        ImGui::End();
    });
}

void BM_DrawVisiblePart(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, 1080.0f);
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor.SetText(shaderText());
    colourAll(editor);
    editor.SetCursorPosition(EditorCoordinates(kLines / 2, 4));
    drawFrame(ui, editor);
    for (auto _ : state)
        drawFrame(ui, editor);
}
BENCHMARK(BM_DrawVisiblePart)->Unit(benchmark::kMicrosecond);

void BM_ColourWholeText(benchmark::State& state)
{
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor.SetText(shaderText());
    for (auto _ : state) {
        editor.RequestColorize(0, -1);
        colourAll(editor);
    }
}
BENCHMARK(BM_ColourWholeText)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state)
{
    const bool withColouring = state.range(0) != 0;
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor.SetText(shaderText());
    colourAll(editor);
    editor.SetCursorPosition(EditorCoordinates(kLines / 2 + 1, 8));
    // Typed and erased, so that the line keeps its length.
    for (auto _ : state) {
        editor.InsertCharacter('a', false);
        if (withColouring)
            editor.Colorize();
        editor.DeleteBackward();
        if (withColouring)
            editor.Colorize();
    }
    state.SetLabel(withColouring ? "two keystrokes with the next frames' colouring" : "two keystrokes");
}
BENCHMARK(BM_Keystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
