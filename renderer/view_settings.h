#pragma once
// Renderer switches that the editor's viewport edits and each project's
// "ui_state.json" keeps: one set for the whole program.

#include <cstdint>

struct RendererViewSettings {
    bool debug = false;     // the viewport's GL debug switch
    int32_t bboxMode = 2;   // wireframes: 0 none, 1 all, 2 selected
    int32_t mainView = 0;   // the composite's debug view, 0 the final image

    bool operator==(const RendererViewSettings&) const = default;
};

inline RendererViewSettings rendererViewSettings;
