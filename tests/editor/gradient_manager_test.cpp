#include "editor/gradient_manager.h"

#include "editor/gradient_widget.h"
#include "editor_fixtures.h"
#include "engine/event_log.h"
#include "graph/resource_storage.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::vector<ColorGradient*>> g_updates;

void recordUpdate(const std::vector<ColorGradient*>& gradients)
{
    g_updates.push_back(gradients);
}

class GradientManagerTest : public ::testing::Test {
protected:
    GradientManagerTest()
    {
        g_updates.clear();
        gradientWidgetState() = GradientWidgetState{};
        state.updateTexture = recordUpdate;
        global = CreateProject("global");
        previousGlobal = GlobalProject;
        GlobalProject = global;
        ui.io().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        ui.io().KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        ui.io().KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    }
    ~GradientManagerTest() override
    {
        GlobalProject = previousGlobal;  // the project list owns the project
        gradientWidgetState() = GradientWidgetState{};
    }

    // A gradient as "resources.json" brings it: owned by the global project,
    // held by the current one too.
    ColorGradient* addStored(const std::string& name, std::vector<GradientEntry> keys = {GradientEntry{}})
    {
        auto gradient = std::make_unique<ColorGradient>();
        gradient->entries = std::move(keys);
        ColorGradient* result = gradient.get();
        GradientRecord* record = ResourceManagerStorage::AddGradient(global->resources.get(), name, std::move(gradient));
        ResourceManagerStorage::Insert(CurrentStorage, record);
        return result;
    }
    ColorGradient* gradientNamed(const std::string& name) const
    {
        ResourceHead* head = CurrentStorage->Find(name);
        if (!head || head->kind != PinType::Gradient)
            return nullptr;
        return static_cast<GradientRecord*>(head)->gradient.get();
    }
    std::vector<std::string> names(const ResourceManagerStorage* storage) const
    {
        std::vector<std::string> result;
        for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(storage, PinType::Gradient))
            result.push_back(head->name);
        return result;
    }

    // The selected gradient's frame is the 500 pixels high child; its editor
    // bar starts one row below the name, 10 pixels in.
    ImVec2 handleOf(const GradientMark& mark) const
    {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active || !(window->Flags & ImGuiWindowFlags_ChildWindow) || window->Size.y != 500.0f)
                continue;
            const ImVec2 start = window->DC.CursorStartPos;
            const float width = window->ContentRegionRect.Max.x - start.x - 20.0f;
            const float top = start.y + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
            return ImVec2(start.x + 10.0f + width * mark.position, top + 40.0f + 6.0f);
        }
        ADD_FAILURE() << "no selected gradient frame";
        return ImVec2(-100, -100);
    }

    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 1000));
        DrawGradientManagerWindow(&state);
    }
    void frame() { ui.frame([this] { draw(); }); }

    // The n-th drawn run of that text, over all windows in drawing order (a
    // gradient's frame after the ones above it).
    ImVec2 textAt(const std::string& wanted, int occurrence = 0)
    {
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i])) {
                if (t.text == wanted && occurrence-- == 0)
                    return ImVec2(t.position.x + 3.0f, t.position.y + 6.0f);
            }
        }
        ADD_FAILURE() << "no text " << wanted;
        return ImVec2(-100, -100);
    }
    void click(const std::string& label, int occurrence = 0)
    {
        frame();
        const ImVec2 at = textAt(label, occurrence);
        ui.mouseMove(at.x, at.y);
        ui.mouseDown();
        frame();
        ui.mouseUp();
        frame();
    }
    void rename(const std::string& from, const std::string& to)
    {
        click(from);
        ui.setModifiers(true, false);
        ui.keyDown(GLFW_KEY_A);
        frame();
        ui.keyUp(GLFW_KEY_A);
        ui.setModifiers(false, false);
        ui.keyDown(GLFW_KEY_BACKSPACE);
        frame();
        ui.keyUp(GLFW_KEY_BACKSPACE);
        ui.typeText(to.c_str());
        frame();
        ui.keyDown(GLFW_KEY_ENTER);
        frame();
        ui.keyUp(GLFW_KEY_ENTER);
        frame();
    }

    HeadlessImGui ui{1280.0f, 1000.0f};
    EditorProject project;
    Project* global = nullptr;
    Project* previousGlobal = nullptr;
    GradientManagerState state;
};

}  // namespace

TEST_F(GradientManagerTest, AddTakesTheFirstFreeNumberAndClonesCount)
{
    addStored("Unnamed Gradient 1");
    addStored("Unnamed Gradient 2");
    frame();
    g_updates.clear();
    LogCapture log;
    click("Add");
    // The names are looked up in the current storage, which logs the free one.
    EXPECT_EQ(log.count("Resource <Unnamed Gradient 3> not found"), 1) << log.dump();
    EXPECT_FALSE(log.contains("Resource <Unnamed Gradient 2> not found")) << log.dump();
    ColorGradient* added = gradientNamed("Unnamed Gradient 3");
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->entries.size(), 1u);  // white everywhere
    EXPECT_EQ(added->entries[0].r, 1.0f);
    EXPECT_EQ(added->entries[0].b, 1.0f);
    EXPECT_EQ(added->entries[0].position, 0.0f);
    // Owned and saved by the global project.
    EXPECT_EQ(names(global->resources.get()).size(), 3u);
    // The frame that first lists it refreshes the gradient texture with all three.
    ASSERT_FALSE(g_updates.empty());
    EXPECT_EQ(g_updates.back().size(), 3u);

    ColorGradient* source = addStored("Sky", {{1, 0, 0, 1, 0.2f}, {0, 0, 1, 1, 0.9f}});
    source->interpolation = 1;
    frame();
    // Name order: "Sky" comes first, before its clones and the unnamed ones.
    click("Clone", 0);
    click("Clone", 0);
    for (const char* name : {"Sky Clone #1", "Sky Clone #2"}) {
        const ColorGradient* clone = gradientNamed(name);
        ASSERT_NE(clone, nullptr) << name;
        EXPECT_EQ(clone->interpolation, 1) << name;
        ASSERT_EQ(clone->entries.size(), 2u) << name;
        EXPECT_EQ(clone->entries[1].b, 1.0f) << name;
        EXPECT_EQ(clone->entries[1].position, 0.9f) << name;
        EXPECT_EQ(clone->textureRow, -1) << name;  // no GL here: the recorder gives no rows
    }
}

TEST_F(GradientManagerTest, RenameOntoATakenNameIsRefusedAndTheGradientIsStillSaved)
{
    addStored("Dawn");
    addStored("Dusk");
    frame();
    LogCapture log;
    EventLog::Clear();
    rename("Dawn", "Dusk");
    EXPECT_TRUE(log.contains("Gradient <Dawn> keeps its name: <Dusk> is taken")) << log.dump();
    // Where the user looks too.
    EXPECT_EQ(eventLog().text, "Gradient <Dawn> keeps its name: <Dusk> is taken\n");
    EXPECT_EQ(names(CurrentStorage), (std::vector<std::string>{"Dawn", "Dusk"}));
    EXPECT_EQ(names(global->resources.get()), (std::vector<std::string>{"Dawn", "Dusk"}));

    TempDir dir;
    const std::string file = dir.path() + "resources.json";
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(file));
    EXPECT_NE(dir.read("resources.json").find("\"Dawn\""), std::string::npos);

    // An empty name is refused too.
    EventLog::Clear();
    rename("Dawn", "");
    EXPECT_EQ(eventLog().text, "Gradient <Dawn> keeps its name: a gradient needs one\n");
    EXPECT_EQ(names(CurrentStorage), (std::vector<std::string>{"Dawn", "Dusk"}));

    // The name changes while it is typed; Enter moves it in every storage that
    // holds it.
    GradientRecord* dawn = static_cast<GradientRecord*>(CurrentStorage->Find("Dawn"));
    ASSERT_NE(dawn, nullptr);
    click("Dawn");
    ui.setModifiers(true, false);
    ui.keyDown(GLFW_KEY_A);
    frame();
    ui.keyUp(GLFW_KEY_A);
    ui.setModifiers(false, false);
    ui.typeText("Noon");
    frame();
    EXPECT_EQ(dawn->name, "Noon");
    EXPECT_EQ(CurrentStorage->Find("Dawn"), dawn) << "held under its name until Enter";
    ui.keyDown(GLFW_KEY_ENTER);
    frame();
    ui.keyUp(GLFW_KEY_ENTER);
    frame();
    EXPECT_EQ(names(CurrentStorage), (std::vector<std::string>{"Dusk", "Noon"}));
    EXPECT_EQ(eventLog().text.find("Noon"), std::string::npos) << eventLog().text;
    EXPECT_EQ(names(global->resources.get()), (std::vector<std::string>{"Dusk", "Noon"}));
}

// Each gradient's frame is 512 pixels wide, 500 high for the selected one and
// 64 for the others; a preview bar reaches to 100 pixels before the right
// edge of the frame's content, and is at least 250 wide.
TEST_F(GradientManagerTest, FramesPreviewsAndFieldsHaveTheirSizes)
{
    ColorGradient* dawn = addStored("Dawn");
    addStored("Dusk");
    state.selected = dawn;
    frame();
    frame();
    std::vector<ImVec2> frames;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && std::string(window->Name).rfind("Gradient Manager/Gradients", 0) == 0 &&
            window->ParentWindow && window->ParentWindow->ParentWindow)
            frames.push_back(window->Size);
    }
    ASSERT_EQ(frames.size(), 2u);
    std::sort(frames.begin(), frames.end(), [](const ImVec2& a, const ImVec2& b) { return a.y < b.y; });
    EXPECT_EQ(frames[0].x, 512.0f);
    EXPECT_EQ(frames[0].y, 64.0f);
    EXPECT_EQ(frames[1].x, 512.0f);
    EXPECT_EQ(frames[1].y, 500.0f);

    // Dusk's preview bar, framed in grey 2 pixels around it.
    ImGuiWindow* dusk = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && window->Size.y == 64.0f && std::string(window->Name).rfind("Gradient Manager/", 0) == 0)
            dusk = window;
    }
    ASSERT_NE(dusk, nullptr);
    float left = 1e9f;
    float right = -1e9f;
    for (const ImDrawVert& vertex : dusk->DrawList->VtxBuffer) {
        if (vertex.col == IM_COL32(100, 100, 100, 255)) {
            left = std::min(left, vertex.pos.x);
            right = std::max(right, vertex.pos.x);
        }
    }
    const float start = dusk->DC.CursorStartPos.x;
    EXPECT_EQ(left + 2.0f, start);
    EXPECT_EQ(right - 2.0f - start, std::max(250.0f, dusk->ContentRegionRect.Max.x - start - 100.0f));
}

TEST_F(GradientManagerTest, SelectEditAndDelete)
{
    ColorGradient* dawn = addStored("Dawn", {{0, 0, 0, 1, 0.0f}, {1, 1, 1, 1, 1.0f}});
    addStored("Dusk");
    frame();
    // Clicking a preview selects that gradient; its editor and combo appear.
    const ImVec2 name = textAt("Dawn");
    ui.mouseMove(name.x + 40.0f, name.y + 30.0f);
    ui.mouseDown();
    frame();
    ui.mouseUp();
    frame();
    ASSERT_EQ(state.selected, dawn);
    frame();
    EXPECT_NE(textAt("Linear").x, -100.0f);

    // Dragging the selected gradient's white mark far below the bar removes
    // it, and all marks are written back, alpha 1.
    ImGradient* copy = gradientWidgetMap().at(dawn).get();
    ASSERT_EQ(copy->marks.size(), 2u);
    g_updates.clear();
    const ImVec2 handle = handleOf(*copy->marks[1]);
    ui.mouseMove(handle.x - 1.0f, handle.y);
    frame();
    ui.mouseDown();
    frame();
    ui.mouseMove(handle.x - 1.0f, handle.y + 200.0f);
    frame();
    ui.mouseUp();
    frame();
    ASSERT_EQ(copy->marks.size(), 1u);
    ASSERT_EQ(dawn->entries.size(), 1u);
    EXPECT_EQ(dawn->entries[0].r, 0.0f);
    EXPECT_EQ(dawn->entries[0].a, 1.0f);
    EXPECT_FALSE(g_updates.empty());

    // Deleting the selected gradient clears the selection and its working copy.
    click("Del", 0);
    EXPECT_EQ(CurrentStorage->Find("Dawn"), nullptr);
    EXPECT_EQ(global->resources->Find("Dawn"), nullptr);
    EXPECT_EQ(state.selected, nullptr);
    EXPECT_EQ(gradientWidgetMap().count(dawn), 0u);
    EXPECT_EQ(gradientWidgetState().selected, nullptr);
    EXPECT_EQ(names(CurrentStorage), std::vector<std::string>{"Dusk"});
}

// A mark added by a click on the selected gradient's bar stays in the editor
// only; the next change it reports (here a move of another mark) writes every
// mark back, the added one included.
TEST_F(GradientManagerTest, AMarkAddedOnTheBarIsStoredWithTheNextChange)
{
    ColorGradient* dawn = addStored("Dawn", {{0, 0, 0, 1, 0.0f}, {1, 1, 1, 1, 1.0f}});
    state.selected = dawn;
    frame();
    frame();
    ImGradient* copy = gradientWidgetMap().at(dawn).get();
    const ImVec2 black = handleOf(*copy->marks[0]);
    const ImVec2 white = handleOf(*copy->marks[1]);
    const ImVec2 onBar((black.x + white.x) / 2.0f, black.y - 26.0f);
    ui.mouseMove(onBar.x, onBar.y);
    frame();
    ui.mouseDown();
    frame();
    ui.mouseUp();
    frame();
    ASSERT_EQ(copy->marks.size(), 3u);
    EXPECT_EQ(dawn->entries.size(), 2u);

    ui.mouseMove(white.x - 1.0f, white.y);
    frame();
    ui.mouseDown();
    frame();
    ui.mouseMove(white.x - 41.0f, white.y);
    frame();
    ui.mouseUp();
    frame();
    ASSERT_EQ(dawn->entries.size(), 3u);
    EXPECT_NEAR(dawn->entries[1].position, 0.5f, 0.01f);
    EXPECT_NEAR(dawn->entries[1].r, 0.5f, 0.01f);
    EXPECT_EQ(dawn->entries[1].a, 1.0f);
    EXPECT_LT(dawn->entries[2].position, 1.0f);
}

// The editor's working copy is built in time linear in the stops: with
// 100,000 stops a build that refreshed after each one would take hours. The
// gradient is read from its file, listed, selected, edited and saved; the
// guard only ends a hang with a message.
TEST_F(GradientManagerTest, AHundredThousandStopGradientIsListedEditedAndSavedWhole)
{
    constexpr int kStops = 100000;
    struct HangGuard {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread watcher{[this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, std::chrono::minutes(10), [this] { return finished; })) {
                std::fprintf(stderr, "a 100,000-stop gradient hangs the gradient manager\n");
                std::abort();
            }
        }};
        ~HangGuard()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
            }
            done.notify_one();
            watcher.join();
        }
    } guard;

    // Red rises and green falls with the position; the first stop alone is
    // fully blue. Written last stop first, half transparent.
    auto redOf = [](int i) { return int(int64_t(i) * 255 / (kStops - 1)); };
    std::string text = "{\"gradient_resources\": [{\"name\": \"Long\", \"interpolation\": 0, \"entries\": [";
    for (int i = kStops - 1; i >= 0; --i) {
        text += fmt::format("{{\"color\": \"{:02x}{:02x}{:02x}80\", \"pos\": {}}}{}", redOf(i), 255 - redOf(i),
                            i == 0 ? 0xff : 0x40, double(i) / (kStops - 1), i > 0 ? ", " : "");
    }
    text += "]}]}";
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("projects/global/resources.json", text);
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson("projects/global/resources.json"));
    ColorGradient* gradient = gradientNamed("Long");
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->entries.size(), size_t(kStops));

    // Listed: the working copy holds every stop in order, and its colour
    // cache shows them.
    frame();
    ImGradient* copy = gradientWidgetMap().at(gradient).get();
    ASSERT_EQ(copy->marks.size(), size_t(kStops));
    for (int i = 0; i < kStops; i += 997)
        ASSERT_EQ(copy->marks[size_t(i)]->r, float(redOf(i)) / 255.0f) << i;
    EXPECT_EQ(copy->cache[0].z, 1.0f);
    for (int k = 15; k < 256; k += 15) {
        EXPECT_NEAR(copy->cache[k].x, float(k) / 255.0f, 2.0f / 255.0f) << k;
        EXPECT_NEAR(copy->cache[k].y, 1.0f - float(k) / 255.0f, 2.0f / 255.0f) << k;
        EXPECT_NEAR(copy->cache[k].z, float(0x40) / 255.0f, 1e-6f) << k;
    }

    // Selected, and the stop whose handle is on top at the bar's left end
    // dragged to the right: every stop is written back.
    const ImVec2 name = textAt("Long");
    ui.mouseMove(name.x + 40.0f, name.y + 30.0f);
    ui.mouseDown();
    frame();
    ui.mouseUp();
    frame();
    ASSERT_EQ(state.selected, gradient);
    // A handle for every stop: more vertices than 16-bit indices reach in one
    // command, which the GL back end allows by vertex offsets.
    ui.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    frame();
    const ImVec2 handle = handleOf(*copy->marks[0]);
    ui.mouseMove(handle.x + 1.0f, handle.y);
    ui.mouseDown();
    frame();
    // Of the handles under the pointer, the one drawn last is taken.
    const GradientMark* grabbed = gradientWidgetState().selected;
    ASSERT_NE(grabbed, nullptr);
    EXPECT_NE(grabbed, copy->marks[0].get());
    const float from = grabbed->position;
    ui.mouseMove(handle.x + 61.0f, handle.y);
    frame();
    ui.mouseUp();
    EXPECT_GT(grabbed->position, from + 0.05f);
    ASSERT_EQ(gradient->entries.size(), size_t(kStops));
    EXPECT_TRUE(std::all_of(gradient->entries.begin(), gradient->entries.end(),
                            [](const GradientEntry& e) { return e.a == 1.0f; }));
    const auto moved = std::find_if(gradient->entries.begin(), gradient->entries.end(), [grabbed](const GradientEntry& e) {
        return e.position == grabbed->position && e.r == grabbed->r && e.b == grabbed->b;
    });
    EXPECT_NE(moved, gradient->entries.end());
    EXPECT_TRUE(std::is_sorted(gradient->entries.begin(), gradient->entries.end(),
                               [](const GradientEntry& a, const GradientEntry& b) { return a.position < b.position; }));

    // Saved whole.
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(dir.path() + "saved.json"));
    const nlohmann::json saved = nlohmann::json::parse(dir.read("saved.json"));
    const nlohmann::json& entries = saved["gradient_resources"][0]["entries"];
    ASSERT_EQ(entries.size(), size_t(kStops));
    EXPECT_EQ(entries[0]["color"], "00ffffff");
    EXPECT_EQ(entries[kStops - 1]["color"], "ff0040ff");
}
