#pragma once
// Helpers for tests that run the whole program under Xvfb: the bundled assets
// copied to a test folder, window rectangles from a Dear ImGui settings text,
// waiting on the running program, and pictures kept as PNG artefacts.

#include "engine/api/png_fixture.h"
#include "support/bundled_assets.h"
#include "support/x_window.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool overlaps(const Rect& other) const
    {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

// "[Window][<name>]" sections of a Dear ImGui settings text: position and size.
inline std::map<std::string, Rect> windowRects(const std::string& settings)
{
    std::map<std::string, Rect> rects;
    std::istringstream lines(settings);
    std::string line;
    Rect* current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("[Window][", 0) == 0) {
            current = &rects[line.substr(9, line.size() - 10)];
        } else if (line.rfind("[", 0) == 0) {
            current = nullptr;
        } else if (current) {
            std::sscanf(line.c_str(), "Pos=%d,%d", &current->x, &current->y);
            std::sscanf(line.c_str(), "Size=%d,%d", &current->width, &current->height);
        }
    }
    return rects;
}

struct Point {
    int x = 0;
    int y = 0;
};

inline bool nearColour(uint32_t pixel, int r, int g, int b)
{
    auto close = [](uint32_t value, int expected) { return std::abs(int(value & 0xFFu) - expected) <= 3; };
    return close(pixel, r) && close(pixel >> 8, g) && close(pixel >> 16, b);
}

// A program window's picture (RGBA8 words, red in the low byte) and where
// colours are in rectangles of it.
struct WindowPicture {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;

    bool take(int pid) { return windowImageOfProcess(pid, &pixels, &width, &height); }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    int count(const Rect& rect, int r, int g, int b) const
    {
        int found = 0;
        for (int y = rect.y; y < rect.y + rect.height; ++y)
            for (int x = rect.x; x < rect.x + rect.width; ++x)
                found += nearColour(at(x, y), r, g, b);
        return found;
    }
    // The lowest row of the rectangle holding that colour; -1 for none.
    int lowestRow(const Rect& rect, int r, int g, int b) const
    {
        for (int y = rect.y + rect.height - 1; y >= rect.y; --y)
            for (int x = rect.x; x < rect.x + rect.width; ++x)
                if (nearColour(at(x, y), r, g, b))
                    return y;
        return -1;
    }
    int topRow(const Rect& rect, int r, int g, int b) const
    {
        for (int y = rect.y; y < rect.y + rect.height; ++y)
            for (int x = rect.x; x < rect.x + rect.width; ++x)
                if (nearColour(at(x, y), r, g, b))
                    return y;
        return -1;
    }
};

// The middles of a docked region's tabs, left to right, from the tab bar above
// the rectangle: runs of the tabs' blue between the title bar's dark gaps.
inline std::vector<Point> tabs(const WindowPicture& picture, const Rect& rect)
{
    std::vector<Point> found;
    const int y = rect.y - 12;
    int start = -1;
    for (int x = rect.x; x <= rect.x + rect.width; ++x) {
        const bool tab = x < rect.x + rect.width && int((picture.at(x, y) >> 16) & 0xFFu) > 100;
        if (tab && start < 0)
            start = x;
        if (!tab && start >= 0) {
            found.push_back(Point{(start + x) / 2, y});
            start = -1;
        }
    }
    return found;
}

// The longest a run may take to reach its frame loop: loading every project
// and, in the player, rendering each of them twice behind the loading screen,
// on a small machine busy with other tests.
constexpr int kFrameLoopSeconds = 300;

// False when the program ended or the time ran out first.
inline bool waitFor(const std::function<bool()>& condition, const std::function<bool()>& ended, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (ended() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Shift+F9 in the running editor saves its layout as "imgui_preset_0.ini" in
// `folder`; answers the windows' rectangles from it, none when it was not
// written within `seconds`. The keys stay down until the file is there: a
// slow frame must still see them pressed.
inline std::map<std::string, Rect> saveLayoutPreset(int pid, const std::string& folder,
                                                    const std::function<bool()>& ended, int seconds = 60)
{
    const std::string preset = folder + "imgui_preset_0.ini";
    sendKeyToProcess(pid, "Shift_L", true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendKeyToProcess(pid, "F9", true, true);
    const bool saved = waitFor([&] { return std::filesystem::exists(preset); }, ended, seconds);
    sendKeyToProcess(pid, "F9", false, true);
    sendKeyToProcess(pid, "Shift_L", false, true);
    if (!saved)
        return {};
    std::ifstream file(preset, std::ios::binary);
    return windowRects(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// The area of a picture (RGBA8 words, red in the low byte, `width` wide) as
// an RGB PNG in the artefact folder.
inline void writeArtefact(const std::string& name, const std::vector<uint32_t>& pixels, int width, const Rect& area)
{
    PngFixture picture;
    picture.width = uint32_t(area.width);
    picture.height = uint32_t(area.height);
    picture.colorType = PNG_COLOR_TYPE_RGB;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            uint32_t pixel = pixels[size_t(y) * size_t(width) + size_t(x)];
            for (int channel = 0; channel < 3; ++channel)
                picture.samples.push_back((pixel >> (8 * channel)) & 0xFFu);
        }
    }
    std::filesystem::create_directories(DEMOTOOL_ARTEFACT_DIR);
    std::ofstream(std::string(DEMOTOOL_ARTEFACT_DIR "/") + name, std::ios::binary) << encodePng(picture);
}

