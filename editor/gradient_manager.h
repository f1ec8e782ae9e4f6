#pragma once
// The "Gradient Manager" window: the current project's colour gradients, with
// add, rename, delete, clone, interpolation and editing; any change refreshes
// the gradient texture.

#include <memory>
#include <vector>

#include <tsl/robin_map.h>

struct ColorGradient;
struct ImGradient;

struct GradientManagerState {
    ColorGradient* selected = nullptr;
    // The window's close button clears it; nothing reads it: the window is
    // drawn every frame.
    bool open = true;
    // gradientTextureUpdate; tests without a GL context put a recorder here.
    void (*updateTexture)(const std::vector<ColorGradient*>& gradients) = nullptr;
};

// The editor's working copy of each gradient, made when it is first listed and
// dropped when the gradient is deleted.
using GradientWidgetMap = tsl::robin_map<const ColorGradient*, std::unique_ptr<ImGradient>>;
GradientWidgetMap& gradientWidgetMap();

GradientManagerState* GradientManagerStateCreate();
void DrawGradientManagerWindow(GradientManagerState* state);
