// The dock layout sections of "imgui.ini" ("[Dock][<id>]"): read with the
// rest of the settings text, laid out over two frames with the windows they
// name, written again; the written layout reads back unchanged.

#include "editor/dock.h"
#include "fuzz_support.h"

#include <imgui.h>

#include <string>

namespace {

// One font atlas for every input's context: building it is most of a context's cost.
ImFontAtlas& sharedAtlas()
{
    static ImFontAtlas* atlas = [] {
        auto* fonts = new ImFontAtlas();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        fonts->SetTexID(nullptr);
        return fonts;
    }();
    return *atlas;
}

// The spaces of the editor's default layout, by name.
void defaultLayout(DockSpace& main, DockSpace& side)
{
    main.nodes.assign(1, DockNode{});
    side.nodes.assign(1, DockNode{});
    int32_t top = dockSplit(main, 0, DockSplit::Rows, 0.7f);
    int32_t left = dockSplit(main, top, DockSplit::Columns, 0.25f);
    dockAddWindow(main, left, "Tools");
    dockAddWindow(main, left + 1, "Viewport");
    dockAddWindow(main, top + 1, "Sequencer");
    dockAddWindow(side, 0, "Gradient Manager");
}

void frame(DockSpace& main)
{
    ImGui::NewFrame();
    dockSpaceOverViewport(main);
    // Every window the layout names, up to a bound a real editor could have.
    int drawn = 0;
    for (const DockNode& node : main.nodes) {
        for (const DockWindow& window : node.windows) {
            if (drawn++ == 64)
                break;
            ImGui::Begin(window.name.c_str());
            ImGui::TextUnformatted("x");
            ImGui::End();
        }
    }
    dockEndFrame();
    ImGui::Render();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    sharedAtlas();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImGuiContext* context = ImGui::CreateContext(&sharedAtlas());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    dockSetupContext();

    std::string layout;
    {
        DockSpace main("Main");
        DockSpace side("ResourcesPanelDockSpace");
        defaultLayout(main, side);
        const std::string text(fuzzText(data, size));
        ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
        frame(main);
        frame(main);
        size_t savedSize = 0;
        const char* saved = ImGui::SaveIniSettingsToMemory(&savedSize);
        layout = dockLayoutToText(main);

        // The written settings give the same layout to a fresh space.
        defaultLayout(main, side);
        ImGui::LoadIniSettingsFromMemory(saved, savedSize);
        if (dockLayoutToText(main) != layout)
            std::abort();
    }
    ImGui::DestroyContext(context);
    return 0;
}
