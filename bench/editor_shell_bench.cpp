// The editor shell's own CPU cost per frame, without GL: Dear ImGui's frame,
// the preset and Space keys, the working project, the dock layer over the
// whole 1920 x 1080 window, the "Deferred" thumbnails (brought forward from
// behind the timeline, with the mouse over them, so the tooltip is drawn too),
// "ResourcesPanel" (brought forward from behind the inspector) with its own
// dock space, "Project Manager" and the event log, then the draw data. Of the
// other windows, those built so far are drawn too (the "Sequencer", over three
// projects). 1,000 frames per row; the second row has 10,000 lines in the
// event log, the third the same log with a filter set.

#include "bench/support/bench_work.h"
#include "app/sequence.h"
#include "editor/dock.h"
#include "editor/event_log_window.h"
#include "editor/layout_presets.h"
#include "editor/ui.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "graph/project.h"
#include "renderer/deferred.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 1000;
constexpr int kLogLines = 10000;

// Records only: the thumbnails need texture names, not textures.
struct FakeGBuffers {
    GFXAPI::Texture textures[4];
    GFXAPI::Framebuffer deep;
    GFXAPI::Framebuffer deepShadow;
    GBufferSet set;

    explicit FakeGBuffers(unsigned first)
    {
        for (unsigned i = 0; i < 4; ++i)
            textures[i].glName = first + i;
        deep.attachments[2].texture = &textures[0];
        deep.attachments[0].texture = &textures[1];
        deep.attachments[3].texture = &textures[2];
        deepShadow.attachments[2].texture = &textures[3];
        set.deferredDeep = &deep;
        set.deferredDeepShadow = &deepShadow;
    }
};

double millisecondsPerFrame()
{
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 thumbnails = ImGui::FindWindowByName("Deferred")->Pos + ImVec2(20.0f, 60.0f);
    auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        // Back and forth over the thumbnails of the "Deferred" window.
        io.MousePos = ImVec2(thumbnails.x + float(frame % 300), thumbnails.y);
        io.DeltaTime = 1.0f / 60.0f;
        layoutPresetApplyPending();
        ImGui::NewFrame();
        ui_frame_contents();
        ImGui::Render();
    }
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kFrames;
}

}  // namespace

int main()
{
    benchWorkFolder();
    logSetConsole(false);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);

    std::vector<FakeGBuffers*> gbuffers;
    for (const char* name : {"first", "second", "third"}) {
        Project* project = CreateProject(name);
        gbuffers.push_back(new FakeGBuffers(100 + 10 * unsigned(ProjectList.size())));
        project->gbuffers = &gbuffers.back()->set;
        ProjectList.push_back(project);
        MakeProjectCurrent(project);
    }
    EnsureGlobalSequence();
    ui_init_state();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    dockShowWindow("Deferred");
    dockShowWindow("ResourcesPanel");
    // Windows appear in their regions from their second frame: warm up first.
    for (int i = 0; i < 10; ++i) {
        ImGui::NewFrame();
        ui_frame_contents();
        ImGui::Render();
    }

    std::printf("editor shell, %d frames at 1920 x 1080\n", kFrames);
    std::printf("  empty event log:               %.4f ms per frame\n", millisecondsPerFrame());
    for (int i = 0; i < kLogLines; ++i)
        EventLog::AddLog("shaders/some_file_%d.fsh: compiled in %d ms\n", i, i % 17);
    std::printf("  %d log lines:              %.4f ms per frame\n", kLogLines, millisecondsPerFrame());
    ImGuiTextFilter& filter = eventLogFilter();
    std::strcpy(filter.InputBuf, "-compiled in 3,fsh");
    filter.Build();
    std::printf("  %d log lines, filtered:    %.4f ms per frame\n", kLogLines, millisecondsPerFrame());

    ImGui::DestroyContext();
    for (FakeGBuffers* parts : gbuffers)
        delete parts;
    return 0;
}
