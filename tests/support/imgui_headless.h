#pragma once
// A Dear ImGui context without any GL back end, for editor tests: the font
// atlas is built, the display has a fixed size, and input is fed through
// ImGuiIO frame by frame. Two frames are needed for a click (press, release).
//
//   HeadlessImGui ui;
//   ui.frame([&] { ImGui::Begin("w"); clicked = ImGui::Button("b"); ImGui::End(); });
//   ui.mouseMove(40, 30); ui.mouseDown(0); ui.frame(draw); ui.mouseUp(0); ui.frame(draw);

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

class HeadlessImGui {
public:
    explicit HeadlessImGui(float width = 1280.0f, float height = 720.0f);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiContext* context() const { return m_context; }
    ImGuiIO& io() const;

    // NewFrame, draw, Render. The input set before the call applies to this frame.
    void frame(const std::function<void()>& draw, float deltaSeconds = 1.0f / 60.0f);

    void mouseMove(float x, float y);
    void mouseDown(int button = 0);
    void mouseUp(int button = 0);
    // A whole click at (x, y): press in one frame, release in the next.
    void click(float x, float y, const std::function<void()>& draw, int button = 0);
    // Key codes are GLFW's, as the GLFW back end fills io.KeysDown.
    void keyDown(int key);
    void keyUp(int key);
    void setModifiers(bool ctrl, bool shift, bool alt = false);
    void typeText(const char* utf8);

private:
    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
};

// A text run found in a draw list: the glyph quads of the default font read
// back into characters, with the pen position where the run starts and its
// colour. Glyphs that the clip rectangle culled are missing, as on screen;
// gaps of a space's width read as spaces.
struct DrawnText {
    std::string text;
    ImVec2 position;
    ImU32 colour = 0;
};
std::vector<DrawnText> DrawnTexts(const ImDrawList& drawList);
// True when some run equals the text.
bool HasDrawnText(const ImDrawList& drawList, const std::string& text);
