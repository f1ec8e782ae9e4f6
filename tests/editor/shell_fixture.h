#pragma once
// The editor shell without a window: a headless Dear ImGui context at the
// render size, three projects in an assets folder of their own, a working
// folder of its own (the layout files land there), and the shell's state made
// by ui_init_state. Every test starts from the default dock layouts.

#include "app/sequence.h"
#include "app/shutdown.h"
#include "editor/dock.h"
#include "editor/layout_presets.h"
#include "editor/ui.h"
#include "graph/project.h"
#include "support/imgui_headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_previous); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

// Projects "first", "second" and "third" with their folders in an assets
// folder of their own, the last one current, and no shutdown callbacks; all
// as it was before afterwards.
class ThreeProjects {
public:
    ThreeProjects()
    {
        m_previousProjects = ProjectList;
        m_previousCurrent = CurrentProject;
        ProjectList.clear();
        for (const char* name : {"first", "second", "third"}) {
            Project* project = CreateProject(name);
            ProjectList.push_back(project);
            std::filesystem::create_directories(assets.path() + project->path);
        }
        MakeProjectCurrent(ProjectList.back());
        ShutdownCallbacks.clear();
    }
    ~ThreeProjects()
    {
        ShutdownCallbacks.clear();
        ProjectList = m_previousProjects;
        if (m_previousCurrent)
            MakeProjectCurrent(m_previousCurrent);
    }
    ThreeProjects(const ThreeProjects&) = delete;
    ThreeProjects& operator=(const ThreeProjects&) = delete;

    TempDir assets;
    ScopedAssetsBase base{assets.path()};

private:
    std::vector<Project*> m_previousProjects;
    Project* m_previousCurrent = nullptr;
};

class ShellTest : public ::testing::Test {
protected:
    ShellTest()
    {
        Sequence& sequence = *EnsureGlobalSequence();
        sequence.selectedRow = -1;
        sequence.frame_current = 0;
        sequence.rows.clear();
        sequence.projectItems.clear();
        preview_selected_layer = false;
        // No settings file unless the test names one.
        layoutUseSettingsFile(nullptr);

        ui_init_state();
        // The shell added its fonts: the atlas is built again, as the GL back end would.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ui.io().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        restoreDefaultLayouts();
    }

    ~ShellTest() override
    {
        while (layoutPresetPending())
            layoutPresetApplyPending();
        // The small font lives in this context's atlas, which ends with the test.
        uiSmallFont = nullptr;
    }

    // One editor frame as ui_frame runs it, without the back ends.
    void frame(const std::function<void()>& extra = nullptr, float deltaSeconds = 1.0f / 60.0f)
    {
        layoutLoadSettingsFile();
        layoutPresetApplyPending();
        ui.frame(
            [&] {
                ui_frame_contents();
                if (extra)
                    extra();
            },
            deltaSeconds);
    }

    // A key held for one frame, then released in the next.
    void pressKey(int key)
    {
        ui.keyDown(key);
        frame();
        ui.keyUp(key);
        frame();
    }

    static void restoreDefaultLayouts()
    {
        static const std::string mainLayout = dockLayoutToText(uiMainDockSpace());
        static const std::string resourcesLayout = dockLayoutToText(uiResourcesDockSpace());
        dockLayoutFromText(uiMainDockSpace(), mainLayout);
        dockLayoutFromText(uiResourcesDockSpace(), resourcesLayout);
    }

    ThreeProjects projects;
    TempDir working;
    ScopedWorkingFolder workingFolder{working.path()};
    HeadlessImGui ui{1920.0f, 1080.0f};
};
