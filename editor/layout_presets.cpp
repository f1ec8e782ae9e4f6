#include "editor/layout_presets.h"

#include "engine/data.h"
#include "engine/log.h"
#include "engine/own_file.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace {

const char* g_pending = nullptr;
// The library's settings file, empty for none; why it was refused at the
// first frame of this context, empty when it was not.
std::string g_settingsFile;
std::string g_refusedWhy;

// Why a layout file is neither read nor written: a pipe, a socket or a
// device in its place; empty otherwise.
std::string refusal(const char* path)
{
    if (!g_refusedWhy.empty() && g_settingsFile == path)
        return g_refusedWhy;
    const std::string kind = ownFileSpecialKind(path);
    return kind.empty() ? kind : "it is " + kind;
}

// The whole file; false when it is missing or unreadable (silently, as the
// library would) or refused (logged).
bool readLayoutFile(const char* path, std::string* text)
{
    std::string why = refusal(path);
    if (!why.empty()) {
        LOG_ERROR("The layout file <%s> is not read: %s", path, why.c_str());
        return false;
    }
    const int fd = ownFileOpen(path, O_RDONLY, &why);
    if (fd < 0)
        return false;
    struct stat status {};
    bool whole = fstat(fd, &status) == 0 && uint64_t(status.st_size) < uint64_t(std::numeric_limits<int>::max());
    text->resize(whole ? size_t(status.st_size) : 0);
    for (size_t done = 0; whole && done < text->size();) {
        const ssize_t n = read(fd, text->data() + done, text->size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
            whole = false;
    }
    close(fd);
    return whole;
}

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

void layoutUseSettingsFile(const char* path)
{
    ImGui::GetIO().IniFilename = nullptr;
    g_settingsFile = path ? path : "";
    g_refusedWhy.clear();
}

void layoutLoadSettingsFile()
{
    if (ImGui::GetCurrentContext()->SettingsLoaded)
        return;
    g_refusedWhy.clear();
    if (g_settingsFile.empty())
        return;
    const char* path = g_settingsFile.c_str();
    if (const std::string why = refusal(path); !why.empty()) {
        g_refusedWhy = why;
        LOG_ERROR("The window layout <%s> is neither read nor written in this run: %s. The default layout is used",
                  path, why.c_str());
        return;
    }
    // Read or not, the library's first frame marks its settings loaded.
    std::string text;
    if (readLayoutFile(path, &text))
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

void layoutSaveSettingsWhenAsked()
{
    if (ImGui::GetIO().WantSaveIniSettings && !g_settingsFile.empty())
        layoutSaveSettings(g_settingsFile.c_str());
}

const char* layoutSettingsFile()
{
    return g_settingsFile.empty() ? nullptr : g_settingsFile.c_str();
}

bool layoutSaveSettings(const char* path)
{
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    ImGui::GetIO().WantSaveIniSettings = false;
    // Replacing it would take the user's pipe, socket or device away.
    if (const std::string why = refusal(path); !why.empty()) {
        LOG_ERROR("Failed to write <%s>: %s", path, why.c_str());
        dataCountWriteFailure(path, why);
        return false;
    }
    return dataWriteFileAtomic(path, std::string_view(text, size), DataLink::Follow);
}

void layoutPresetApplyPending()
{
    const char* path = g_pending;
    g_pending = nullptr;
    if (!path)
        return;
    std::string text;
    if (readLayoutFile(path, &text))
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
