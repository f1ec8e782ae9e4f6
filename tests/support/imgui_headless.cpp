#include "support/imgui_headless.h"

HeadlessImGui::HeadlessImGui(float width, float height)
{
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
