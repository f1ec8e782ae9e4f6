/*
 * Runs a Dear ImGui context with no renderer. The constructor builds the font atlas and gives it a
 * null texture id. Every input method and frame makes this instance's context current first, so an
 * outer context and other instances keep working. Input written into ImGuiIO takes effect at the
 * next frame. DrawnTexts reads a draw list back into text runs by matching vertex uvs against the
 * top-left uvs of the current font's visible glyphs.
 */
#include "support/imgui_headless.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

HeadlessImGui::HeadlessImGui(float width, float height)
{
    // Made current again by the destructor.
    m_previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Building the atlas here lets NewFrame run without a back end; the pixels go nowhere.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
    io.Fonts->SetTexID(nullptr);
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::DestroyContext(m_context);
    ImGui::SetCurrentContext(m_previous);
}

ImGuiIO& HeadlessImGui::io() const
{
    // Selects this instance's context first, so input reaches it even when another context is
    // current.
    ImGui::SetCurrentContext(m_context);
    return ImGui::GetIO();
}

void HeadlessImGui::frame(const std::function<void()>& draw, float deltaSeconds)
{
    ImGui::SetCurrentContext(m_context);
    ImGui::GetIO().DeltaTime = deltaSeconds;
    ImGui::NewFrame();
    if (draw)
        draw();
    ImGui::Render();
}

void HeadlessImGui::mouseMove(float x, float y)
{
    io().MousePos = ImVec2(x, y);
}

void HeadlessImGui::mouseDown(int button)
{
    io().MouseDown[button] = true;
}

void HeadlessImGui::mouseUp(int button)
{
    io().MouseDown[button] = false;
}

void HeadlessImGui::click(float x, float y, const std::function<void()>& draw, int button)
{
    mouseMove(x, y);
    mouseDown(button);
    // The press has to be seen in one frame and the release in a later one before ImGui reports a
    // click; draw runs in both frames.
    frame(draw);
    mouseUp(button);
    frame(draw);
}

void HeadlessImGui::keyDown(int key)
{
    io().KeysDown[key] = true;
}

void HeadlessImGui::keyUp(int key)
{
    io().KeysDown[key] = false;
}

void HeadlessImGui::setModifiers(bool ctrl, bool shift, bool alt)
{
    ImGuiIO& state = io();
    state.KeyCtrl = ctrl;
    state.KeyShift = shift;
    state.KeyAlt = alt;
}

void HeadlessImGui::typeText(const char* utf8)
{
    io().AddInputCharactersUTF8(utf8);
}

std::vector<DrawnText> DrawnTexts(const ImDrawList& drawList)
{
    // A glyph quad starts with its top-left corner: the glyph's (U0, V0).
    const ImFont* font = ImGui::GetFont();
    // Glyph metrics are in the font's base size; for example, a 13-pixel font drawn at 19.5 gives
    // scale 1.5.
    const float scale = ImGui::GetFontSize() / font->FontSize;
    // Keyed by (U0, V0), the uv of a quad's first vertex, so each quad is recognised at that
    // vertex.
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFontGlyph& glyph : font->Glyphs) {
        if (glyph.Visible)
            glyphs[{glyph.U0, glyph.V0}] = &glyph;
    }
    const float spaceAdvance = font->GetCharAdvance(' ') * scale;

    // One text is a series of glyph quads (4 vertices each) with nothing
    // drawn in between.
    std::vector<DrawnText> runs;
    float nextX = 0.0f;
    float runY = 0.0f;
    // Starting at -8 keeps i == lastGlyph + 4 false for the first glyph found.
    int lastGlyph = -8;
    for (int i = 0; i < drawList.VtxBuffer.Size; ++i) {
        const ImDrawVert& vertex = drawList.VtxBuffer[i];
        auto found = glyphs.find({vertex.uv.x, vertex.uv.y});
        if (found == glyphs.end())
            continue;
        const ImFontGlyph& glyph = *found->second;
        // The pen position is the quad's corner minus the glyph's scaled offset from the pen.
        const float penX = vertex.pos.x - glyph.X0 * scale;
        const float penY = vertex.pos.y - glyph.Y0 * scale;
        // Inside one text the pen moves by whole advances: a gap of any
        // other width lies between two texts.
        const float spaces = std::round((penX - nextX) / spaceAdvance);
        // A run continues only if this quad directly follows the previous glyph quad, keeps the
        // colour and baseline, and lies 0 to 3 whole spaces after the previous glyph's advance.
        const bool continues = !runs.empty() && i == lastGlyph + 4 && runs.back().colour == vertex.col &&
                               std::fabs(penY - runY) < 0.01f && spaces >= 0.0f && spaces <= 3.0f &&
                               std::fabs(penX - nextX - spaces * spaceAdvance) < 0.01f;
        lastGlyph = i;
        if (continues) {
            runs.back().text.append(size_t(spaces), ' ');
        } else {
            runs.push_back({"", ImVec2(penX, penY), vertex.col});
            runY = penY;
        }
        runs.back().text += char(glyph.Codepoint);
        nextX = penX + glyph.AdvanceX * scale;
    }
    return runs;
}

bool HasDrawnText(const ImDrawList& drawList, const std::string& text)
{
    const std::vector<DrawnText> runs = DrawnTexts(drawList);
    // Compares whole runs, so a text split by a colour change or a gap wider than three spaces is
    // not found.
    return std::any_of(runs.begin(), runs.end(), [&](const DrawnText& run) { return run.text == text; });
}
