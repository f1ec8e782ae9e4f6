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

// Arg 0: the keystrokes alone; 1: with the colouring the next frames do;
// 2: with a comment pass over the whole text after each instead (what
// walking only the changed lines saves; it also colours the first 10 lines'
// tokens).
void BM_Keystroke(benchmark::State& state)
{
    const int64_t colouring = state.range(0);
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor.SetText(shaderText());
    colourAll(editor);
    editor.SetCursorPosition(EditorCoordinates(kLines / 2 + 1, 8));
    auto colour = [&] {
        if (colouring == 2)
            editor.RequestColorize(0, -1);
        if (colouring != 0)
            editor.Colorize();
    };
    // Typed and erased, so that the line keeps its length.
    for (auto _ : state) {
        editor.InsertCharacter('a', false);
        colour();
        editor.DeleteBackward();
        colour();
    }
    const char* const labels[] = {"two keystrokes", "two keystrokes with the next frames' colouring",
                                  "two keystrokes, each with a whole-text comment pass"};
    state.SetLabel(labels[colouring]);
}
BENCHMARK(BM_Keystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
