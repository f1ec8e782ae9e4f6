#include "editor/layout_presets.h"

#include "engine/data.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

const char* g_pending = nullptr;

constexpr int kPresetKeys[3] = {GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11};

bool pressed(int key)
{
    return ImGui::IsKeyPressed(key, true);
}

}  // namespace

const char* layoutPresetPending()
{
    return g_pending;
}

bool layoutSaveSettings(const char* path)
{
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    ImGui::GetIO().WantSaveIniSettings = false;
    return dataWriteFileAtomic(path, std::string_view(text, size));
}

void layoutPresetApplyPending()
{
    const char* path = g_pending;
    g_pending = nullptr;
    if (!path)
        return;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return;
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

void layoutPresetHandleKeys()
{
    if (ImGui::GetIO().KeyShift) {
        // Each file is written on its own: one that fails leaves the others.
        for (int preset = 0; preset < 3; ++preset) {
            if (pressed(kPresetKeys[preset])) {
                layoutSaveSettings(kLayoutSettingsFile);
                layoutSaveSettings(kLayoutPresetFiles[preset]);
            }
        }
        return;
    }
    // The highest preset pressed wins.
    for (int preset = 2; preset >= 0; --preset) {
        if (pressed(kPresetKeys[preset])) {
            g_pending = kLayoutPresetFiles[preset];
            return;
        }
    }
}
