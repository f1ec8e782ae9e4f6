/*
 * Tests the resource manager's helpers (drop classification, thumbnail sizing, opening a folder,
 * replacing a resource in components) and then its window, drawn headlessly over a temporary
 * assets folder and project. The fixture swaps the model import seam for standInImporter, which
 * hands back a fixture-owned Object, and restores the seam afterwards. Files enter through
 * state.dropped, which the window empties only while drawn expanded. Checks read the drawn texts
 * and commands from ImGui's draw data, click labels at their drawn positions, and compare the
 * event log, the captured log and the written resources.json.
 */
#include "editor/resource_manager.h"

#include "draw_data_inspection.h"
#include "editor/model_import_seam.h"
#include "editor/ui.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "graph/graph_fixtures.h"
#include "graph/resource_storage.h"
#include "graph/scene_access.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene/scene_access_impl.h"
#include "support/full_disk.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// ---- Pieces ----

TEST(ResourceManagerPieces, DroppedFilesAreClassifiedByExtension)
{
    struct Case {
        const char* path;
        DroppedFileKind kind;
    };
    // Only the last extension decides, with case ignored: "a.gltf.png" is an image and
    // "a.png.gltf" a scene, while an unknown extension, as in "x.png.bak", or a bare name under a
    // ".png" folder falls to Model.
    const Case cases[] = {
        {"/a/pic.png", DroppedFileKind::Image},
        {"/a/PHOTO.JPG", DroppedFileKind::Image},
        {"/a/sky.hdr", DroppedFileKind::EnvironmentMap},
        {"/a/level.gltf", DroppedFileKind::Scene},
        {"/a/a.gltf.png", DroppedFileKind::Image},
        {"/a/a.png.gltf", DroppedFileKind::Scene},
        {"/a/x.png.bak", DroppedFileKind::Model},
        {"/a/ship.lwo", DroppedFileKind::Model},
        {"/a.png/ship", DroppedFileKind::Model},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resourceDroppedFileKind(c.path), c.kind) << c.path;
}

TEST(ResourceManagerPieces, ThumbnailAspectIsHeldToAQuarterAndFour)
{
    struct Case {
        uint32_t width, height;
        float thumbnailWidth;
    };
    // The height is always 64 and the width follows the aspect held to 1/4..4: 2048x256 is aspect
    // 8, held to 4, so 256; 256x2048 is held to 1/4, so 16; 300x200 gives 96; a zero height gives
    // width 64.
    const Case cases[] = {{2048, 256, 256.0f}, {256, 2048, 16.0f}, {300, 200, 96.0f}, {64, 0, 64.0f}};
    for (const Case& c : cases) {
        const ImVec2 size = resourceThumbnailSize(c.width, c.height);
        EXPECT_FLOAT_EQ(size.x, c.thumbnailWidth) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(size.y, 64.0f);
    }
}

namespace {

// Each call to recordOpener stores its argument list here; tests clear it before counting.
std::vector<std::vector<std::string>> g_opened;

// Stands in for the system opener: records the arguments and reports success, so no program is
// started.
bool recordOpener(const std::vector<std::string>& arguments)
{
    g_opened.push_back(arguments);
    return true;
}

// Handles replacements of its texture itself.
class SelfReplacingComponent : public TestComponent {
public:
    using TestComponent::TestComponent;
    // Returning true claims the replacement: the shared code still logs it but leaves this
    // component's parameter text unchanged.
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return true; }
};

class ChangeRecordingComponent : public TestComponent {
public:
    using TestComponent::TestComponent;
    // Records each parameter announced as changed, in order.
    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }
    std::vector<Cvar*> changed;
};

}  // namespace

TEST(ResourceManagerPieces, OpenInExplorerPassesTheFolderAsOneArgument)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // Spaces, quotes and shell metacharacters in the folder name must reach the opener unchanged,
    // as one argument after "xdg-open".
    const std::string folder = "images/a b;$(touch pwned)&'q\"|`x`";
    dir.write(folder + "/pic.png", "png");
    ResourceManagerState state;
    state.openFolder = recordOpener;
    g_opened.clear();

    EXPECT_TRUE(resourceOpenInExplorer(&state, folder + "/pic.png"));
    ASSERT_EQ(g_opened.size(), 1u);
    // The opener gets the folder holding the file, made absolute under the assets base, not the
    // file itself.
    EXPECT_EQ(g_opened[0], (std::vector<std::string>{"xdg-open", dir.path() + folder}));

    // A folder that is not there is reported and nothing is started.
    LogCapture log;
    EXPECT_FALSE(resourceOpenInExplorer(&state, "missing/pic.png"));
    EXPECT_TRUE(log.contains("it does not exist")) << log.dump();
    // The failed call added nothing to g_opened.
    EXPECT_EQ(g_opened.size(), 1u);
}

TEST(ResourceManagerPieces, ReplacingLogsAndRenamesEachParameterUnlessHandled)
{
    ScopedProject project;
    auto* plain = new ChangeRecordingComponent("plain");
    auto* handling = new SelfReplacingComponent("handling");
    auto* other = new ChangeRecordingComponent("other");
    plain->texture.text = "old.png";
    handling->texture.text = "old.png";
    other->texture.text = "kept.png";
    for (EngineComponent* component : {static_cast<EngineComponent*>(plain), static_cast<EngineComponent*>(handling),
                                       static_cast<EngineComponent*>(other)})
        project.project->components->push_back(component);
    // Records with a null object are enough here: only their names and kinds take part in the
    // replacement.
    ResourceRecord* previous = ResourceManagerStorage::AddTexture(CurrentStorage, "old.png", nullptr);
    ResourceRecord* replacement = ResourceManagerStorage::AddTexture(CurrentStorage, "new.png", nullptr);

    LogCapture log;
    replace_resource_in_components(previous, replacement);
    EXPECT_EQ(log.count("Replacing resource in <plain> : <Texture>"), 1) << log.dump();
    EXPECT_EQ(log.count("Replacing resource in <handling> : <Texture>"), 1) << log.dump();
    // Only the two components naming "old.png" are logged; "other" names "kept.png" and is left
    // out.
    EXPECT_EQ(log.count("Replacing resource in"), 2) << log.dump();
    EXPECT_EQ(plain->texture.text, "new.png");
    // The renamed parameter is announced once, to its own component.
    EXPECT_EQ(plain->changed, std::vector<Cvar*>{&plain->texture});
    EXPECT_EQ(handling->texture.text, "old.png");  // its own business
    EXPECT_EQ(other->texture.text, "kept.png");
    EXPECT_TRUE(other->changed.empty());
}

// ---- Dropped files and the window, headless ----

namespace {

Object* g_model = nullptr;
std::vector<std::string> g_imported;

// Logs each path it is asked for and returns g_model, or nullptr when the path contains "broken",
// to play a failed import.
Object* standInImporter(const std::string& path)
{
    g_imported.push_back(path);
    return path.find("broken") == std::string::npos ? g_model : nullptr;
}

class ResourceManagerTest : public ::testing::Test {
protected:
    // savedSeam is declared first, so it copies the seam before the fixture replaces it; base
    // takes dir's path, so dir must be declared before base.
    ResourceManagerTest() : savedSeam(modelImportSeam()), base(dir.path())
    {
        g_opened.clear();
        g_imported.clear();
        state.dropped = &dropped;
        state.openFolder = recordOpener;
        geometry.vertexCount = 24;
        for (uint32_t triangles : {10u, 2u}) {
            geometry.slots.push_back(std::make_unique<GeometrySlot>());
            geometry.slots.back()->triangleCount = triangles;
        }
        model.geometry = &geometry;
        g_model = &model;
        modelImportSeam().loadModel = standInImporter;
        // resources.json is written into projects/test, which must exist before any model is
        // taken.
        std::filesystem::create_directories(dir.path() + "projects/test");
    }
    ~ResourceManagerTest() override
    {
        modelImportSeam() = savedSeam;
        // The records borrow these; they must not outlive the test.
        for (auto& [name, record] : CurrentStorage->records) {
            // Only object and texture records carry these borrowed pointers; the object is set to
            // nullptr and nothing is freed.
            if (record->kind == PinType::Object || record->kind == PinType::Texture)
                static_cast<ResourceRecord*>(record)->object = nullptr;
        }
    }

    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // A fixed position and size keep each label where it was drawn, so a click aimed from one
        // frame's draw data lands in the next.
        ImGui::SetNextWindowSize(ImVec2(900, 1000));
        DrawResourceManagerWindow(&state);
    }
    void frame() { ui.frame([this] { draw(); }); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
                result.push_back(t.text);
        }
        return result;
    }
    // Whether a window or its children drew the text, wrapped or not: the
    // drawn runs and the text compared without their spaces.
    bool windowShows(const std::string& window, const std::string& text)
    {
        auto squeezed = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
            return t;
        };
        std::string drawn;
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            // Matches owner names by prefix, so the window's child windows ("Resource
            // Manager/...") are searched as well.
            if (std::string(data->CmdLists[i]->_OwnerName).rfind(window, 0) != 0)
                continue;
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
                drawn += squeezed(t.text);
        }
        return drawn.find(squeezed(text)) != std::string::npos;
    }
    // Compares whole drawn runs exactly, unlike windowShows.
    bool shows(const std::string& text)
    {
        const std::vector<std::string> all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    void click(const std::string& label)
    {
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i])) {
                if (t.text == label) {
                    // Clicks a few pixels inside the first matching label in draw order and draws
                    // one more frame through draw.
                    ui.click(t.position.x + 3.0f, t.position.y + 6.0f, [this] { draw(); });
                    return;
                }
            }
        }
        ADD_FAILURE() << "no " << label;
    }

    ModelImportSeam savedSeam;
    TempDir dir;
    ScopedAssetsBase base;
    ScopedProject project;
    // Display size for every frame of the fixture.
    HeadlessImGui ui{1280.0f, 1000.0f};
    ResourceManagerState state;
    std::vector<std::string> dropped;
    Geometry geometry;
    Object model;
};

}  // namespace

TEST_F(ResourceManagerTest, DroppedScenesAndModelsBecomeResources)
{
    dir.write("scenes/level.gltf", "{}");
    dir.write("models/ship.lwo", "FORM");
    dir.write("models/broken.lwo", "FORM");
    TempDir elsewhere;
    elsewhere.write("outside.obj", "v 0 0 0\n");
    // Five drops: a scene, a model whose import fails, a file that does not exist, a file outside
    // the assets folder and a good model; one frame takes them all.
    dropped = {dir.path() + "scenes/level.gltf", dir.path() + "models/broken.lwo", dir.path() + "models/missing.lwo",
               elsewhere.path() + "outside.obj", dir.path() + "models/ship.lwo"};
    EventLog::Clear();
    LogCapture log;
    frame();
    EXPECT_TRUE(dropped.empty());
    // What came to nothing says so where the user looks, naming the file as dropped.
    for (const std::string& line :
         {"Refusing path outside the assets folder: <" + elsewhere.path() + "outside.obj>\n",
          "Dropped file <" + dir.path() + "models/missing.lwo> cannot be read: No such file or directory\n"}) {
        // Each line appears in the event log with its newline, and once in the captured log
        // without it.
        EXPECT_NE(eventLog().text.find(line), std::string::npos) << line << eventLog().text;
        EXPECT_EQ(log.count(line.substr(0, line.size() - 1)), 1) << log.dump();
    }
    EXPECT_EQ(CurrentStorage->Find("outside.obj"), nullptr);

    // The scene record is named by its file name but keeps the path relative to the assets folder.
    ResourceHead* scene = CurrentStorage->Find("level.gltf");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(static_cast<SceneUriRecord*>(scene)->path, "scenes/level.gltf");
    // The missing file says why and never reaches the importer; the broken one
    // is imported, fails and is not written anywhere.
    EXPECT_TRUE(log.contains("models/broken.lwo> could not be imported as a model")) << log.dump();
    // The importer gets paths relative to the assets folder, in drop order; the missing and
    // outside files never reach it.
    EXPECT_EQ(g_imported, (std::vector<std::string>{"models/broken.lwo", "models/ship.lwo"}));
    EXPECT_EQ(CurrentStorage->Find("broken.lwo"), nullptr);

    // The imported model is listed and written into the project file at once.
    ResourceHead* ship = CurrentStorage->Find("ship.lwo");
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(static_cast<ResourceRecord*>(ship)->object, &model);
    const std::string file = dir.read("projects/test/resources.json");
    EXPECT_NE(file.find("models/ship.lwo"), std::string::npos) << file;
    // The failed model leaves no trace in the project file.
    EXPECT_EQ(file.find("broken"), std::string::npos) << file;

    // "Objects" opens on a click; faces are index counts.
    frame();
    click("Objects");
    frame();
    EXPECT_TRUE(shows("ship.lwo")) << ::testing::PrintToString(texts());
    // 36 is 3 × (10 + 2) indices; 24 is the vertex count.
    EXPECT_TRUE(shows("36")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows("24"));
}

// A dropped scene or model named like a resource the project holds: the held
// record stays as it was, the drop says nothing of it, and a model still
// writes the project file at once (with what the storage holds).
TEST_F(ResourceManagerTest, ADropUnderATakenNameLeavesTheHeldRecordAndSaysNothing)
{
    Object held;
    ResourceRecord* ship = ResourceManagerStorage::AddObject(CurrentStorage, "ship.lwo", &held);
    ship->path = "old/ship.lwo";
    SceneUriRecord* level = ResourceManagerStorage::AddSceneUri(CurrentStorage, "level.gltf", "old/level.gltf");
    dir.write("models/ship.lwo", "FORM");
    dir.write("scenes/level.gltf", "{}");
    struct Case {
        const char* file;
        const char* name;
        const ResourceHead* held;
        const std::string* heldPath;
        const char* path;  // what the held record's path stays
    };
    // For each drop, the name the project already holds, that record, and the path it must keep.
    const Case cases[] = {{"scenes/level.gltf", "level.gltf", level, &level->path, "old/level.gltf"},
                          {"models/ship.lwo", "ship.lwo", ship, &ship->path, "old/ship.lwo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        EXPECT_TRUE(resourceAddDroppedFile(dir.path() + c.file));
        EXPECT_EQ(CurrentStorage->Find(c.name), c.held);
        EXPECT_EQ(*c.heldPath, c.path);
        // The drop succeeds silently: not a single log line.
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    EXPECT_EQ(ship->object, &held);
    // The model file is still imported once, though its record is not replaced.
    EXPECT_EQ(g_imported, std::vector<std::string>{"models/ship.lwo"});
    const std::string file = dir.read("projects/test/resources.json");
    EXPECT_NE(file.find("old/ship.lwo"), std::string::npos) << file;
    // The project file is written with the held record's path, not the dropped one.
    EXPECT_EQ(file.find("models/ship.lwo"), std::string::npos) << file;
}

// Dropped for real, through the program's model import: files on which the
// model library crashes or aborts, or whose triangles index past their
// vertices, are reported in the event log and leave no record; the editor
// goes on and takes the good model dropped with them.
TEST_F(ResourceManagerTest, DroppedHostileModelsFailInTheEventLogAndTheEditorGoesOn)
{
    // The program's own importer, so the files go through the real model library.
    modelImportSeam().loadModel = savedSeam.loadModel;
    const std::vector<std::string> files = {"count0.dae", "gltf1_no_scene.json", "index7.ply", "box.obj"};
    for (const std::string& file : files) {
        std::ifstream source(DEMOTOOL_SOURCE_DIR "/tests/scene/data/hostile_models/" + file, std::ios::binary);
        dir.write("models/" + file, std::string(std::istreambuf_iterator<char>(source), {}));
        dropped.push_back(dir.path() + "models/" + file);
    }
    const size_t events = eventLog().text.size();
    frame();
    const std::string logged = eventLog().text.substr(events);
    // Each failure names the file relative to the assets folder and its cause; the two crashes
    // report the signal that ended the importer.
    for (const char* line : {"Model import failed for <models/count0.dae>: the importer ended with signal 11",
                             "Model import failed for <models/gltf1_no_scene.json>: the importer ended with signal 6",
                             "Model import failed for <models/index7.ply>: the imported model does not hold together"})
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    for (const char* name : {"count0.dae", "gltf1_no_scene.json", "index7.ply"})
        EXPECT_EQ(CurrentStorage->Find(name), nullptr) << name;

    auto* box = static_cast<ResourceRecord*>(CurrentStorage->Find("box.obj"));
    ASSERT_NE(box, nullptr);
    // The fixture's destructor only clears the record's pointer, so the test takes the imported
    // object and its geometry to release them.
    std::unique_ptr<Object> object(static_cast<Object*>(box->object));
    ASSERT_TRUE(object);
    GeometryPtr geometry(object->geometry);
    const std::string file = dir.read("projects/test/resources.json");
    EXPECT_NE(file.find("models/box.obj"), std::string::npos) << file;
    EXPECT_EQ(file.find("count0"), std::string::npos) << file;
    frame();
    click("Objects");
    frame();
    EXPECT_TRUE(shows("box.obj")) << ::testing::PrintToString(texts());
    // 12 triangles are 36 indices.
    EXPECT_TRUE(shows("36")) << "12 triangles";
}

// A model that fails as the project loads keeps its record: the window lists
// it as failed and "Save Resources" writes the file back as it was.
TEST_F(ResourceManagerTest, AModelThatFailedAtLoadIsListedAsFailedAndSavedAsWritten)
{
    for (const std::string file : {"count0.dae", "box.obj"}) {
        std::ifstream source(DEMOTOOL_SOURCE_DIR "/tests/scene/data/hostile_models/" + file, std::ios::binary);
        dir.write("models/" + file, std::string(std::istreambuf_iterator<char>(source), {}));
    }
    // The exact text, so the saved file can be compared byte for byte.
    const std::string written = R"({
    "object_resources": [
        {
            "name": "box",
            "path": "models/box.obj"
        },
        {
            "name": "count0",
            "path": "models/count0.dae"
        }
    ]
})";
    dir.write("projects/test/resources.json", written);
    SceneAccess* previous = sceneAccessGet();
    // Loading runs with the scene layer's access installed; the previous access is put back right
    // after.
    sceneLayerAccessInstall();
    const bool loaded = ResourceManagerStorage::LoadJson("projects/test/resources.json");
    sceneAccessInstall(previous);
    ASSERT_TRUE(loaded);
    auto* box = static_cast<ResourceRecord*>(CurrentStorage->Find("box"));
    ASSERT_NE(box, nullptr);
    std::unique_ptr<Object> object(static_cast<Object*>(box->object));
    ASSERT_TRUE(object);
    GeometryPtr geometry(object->geometry);

    // Every object without a geometry is listed so, the null object too.
    Object nullObject;
    // An object with no geometry, so it is listed as failed although nothing failed to load.
    ResourceManagerStorage::AddObject(CurrentStorage, "global/null_object", &nullObject);

    frame();
    click("Objects");
    frame();
    EXPECT_TRUE(shows("count0 (Failed to load)")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows("box"));
    EXPECT_TRUE(shows("global/null_object (Failed to load)")) << ::testing::PrintToString(texts());
    click("Save Resources");
    // The failed "count0" entry is written back, and the file is unchanged.
    EXPECT_EQ(dir.read("projects/test/resources.json"), written);
}

TEST_F(ResourceManagerTest, ImagesShowFormatSizeAndTwoThumbnails)
{
    GFXAPI::Texture wide;
    wide.glName = 7;  // on the GPU already: the window uploads nothing
    wide.width = 2048;
    wide.height = 256;
    // A file image: reported as rgba8 and drawn upright.
    wide.fromFile = true;
    ResourceManagerStorage::AddTexture(CurrentStorage, "wide.png", &wide)->path = "images/wide.png";
    GFXAPI::Texture target;
    target.glName = 8;
    target.width = target.height = 32;
    // A render target: reported as rgba16f and drawn flipped.
    target.imageType = GFXAPI::RGBA16F;
    ResourceManagerStorage::AddTexture(CurrentStorage, "target", &target);
    // A record with no texture shows "[No Texture Attached]" and draws no thumbnail.
    ResourceManagerStorage::AddTexture(CurrentStorage, "empty", nullptr);
    frame();
    frame();

    EXPECT_TRUE(shows("[rgba8][2048 x 256]wide.png")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows("[rgba16f][32 x 32]target"));
    EXPECT_TRUE(shows("[No Texture Attached]empty"));

    // Per texture: blending off, the first thumbnail, blending on, the second
    // 10 pixels to the right. File images upright, render targets flipped.
    std::vector<DrawnCommand> commands;
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        if (std::string(data->CmdLists[i]->_OwnerName).find("Resource Manager/Resources") == 0) {
            std::vector<DrawnCommand> found = drawnCommands(data->CmdLists[i]->_OwnerName);
            commands.insert(commands.end(), found.begin(), found.end());
        }
    }
    // Name order: "target", then "wide.png".
    ASSERT_EQ(commands.size(), 8u);
    for (size_t i : {0u, 4u}) {
        EXPECT_EQ(commands[i].callback, DisableBlendCallback) << i;
        EXPECT_EQ(commands[i + 2].callback, EnableBlendCallback) << i;
    }
    const DrawnImage& target1 = commands[1].image;
    const DrawnImage& wide1 = commands[5].image;
    const DrawnImage& wide2 = commands[7].image;
    EXPECT_EQ(target1.texture, 8);
    // Flipped: the image's v starts at 1.
    EXPECT_EQ(target1.uvMin.y, 1.0f);
    // 32x32 is aspect 1, so 64 by 64.
    EXPECT_FLOAT_EQ(target1.max.x - target1.min.x, 64.0f);
    EXPECT_EQ(wide1.texture, 7);
    EXPECT_EQ(wide2.texture, 7);
    EXPECT_EQ(wide1.uvMin.y, 0.0f);
    // 2048x256 is aspect 8, held to 4: 256 by 64.
    EXPECT_FLOAT_EQ(wide1.max.x - wide1.min.x, 256.0f);
    EXPECT_FLOAT_EQ(wide1.max.y - wide1.min.y, 64.0f);
    EXPECT_FLOAT_EQ(wide2.min.x - wide1.max.x, 10.0f);
    EXPECT_FLOAT_EQ(wide2.min.y, wide1.min.y);

    // "Del" forgets the file (its buttons go) but keeps showing the texture.
    click("Del");
    frame();
    EXPECT_TRUE(static_cast<ResourceRecord*>(CurrentStorage->Find("wide.png"))->path.empty());
    EXPECT_FALSE(shows("Reload"));
    EXPECT_TRUE(shows("[rgba8][2048 x 256]wide.png"));
}

TEST_F(ResourceManagerTest, SaveResourcesWritesTheProjectAndTheGlobalFile)
{
    // The global project is swapped for a fresh one and put back after the save, so its file lands
    // in the temporary folder.
    Project* previousGlobal = GlobalProject;
    GlobalProject = CreateProject("global");
    std::filesystem::create_directories(dir.path() + "projects/global");
    ResourceManagerStorage::AddSceneUri(CurrentStorage, "level.gltf", "scenes/level.gltf");
    frame();
    click("Save Resources");
    GlobalProject = previousGlobal;
    EXPECT_NE(dir.read("projects/test/resources.json").find("scenes/level.gltf"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "projects/global/resources.json"));

    // The scene row's folder button opens the scene's folder.
    std::filesystem::create_directories(dir.path() + "scenes");
    frame();
    // The scene row is the only row, so its "Open In Explorer" is the one clicked.
    click("Open In Explorer");
    ASSERT_EQ(g_opened.size(), 1u);
    // The second argument is the scene's folder, absolute under the assets base.
    EXPECT_EQ(g_opened[0][1], dir.path() + "scenes");
}

TEST_F(ResourceManagerTest, DropsWaitWhileTheWindowIsCollapsed)
{
    dir.write("scenes/level.gltf", "{}");
    auto collapsed = [this] {
        ImGui::SetNextWindowCollapsed(true);
        DrawResourceManagerWindow(&state);
    };
    // Drawn collapsed once before anything is dropped.
    ui.frame(collapsed);
    dropped = {dir.path() + "scenes/level.gltf"};
    ui.frame([this] {
        ImGui::SetNextWindowCollapsed(true);
        DrawResourceManagerWindow(&state);
    });
    // While the window stays collapsed the drop waits in the vector and no record is made.
    EXPECT_EQ(dropped.size(), 1u);
    EXPECT_EQ(CurrentStorage->Find("level.gltf"), nullptr);
    ui.frame([this] {
        ImGui::SetNextWindowCollapsed(false);
        DrawResourceManagerWindow(&state);
    });
    // The first expanded frame takes the drop.
    EXPECT_TRUE(dropped.empty());
    EXPECT_NE(CurrentStorage->Find("level.gltf"), nullptr);
}

// "Save Resources" that cannot write a file names it in the Event log and
// under the button, until a save writes everything again.
TEST_F(ResourceManagerTest, SaveResourcesThatFailsSaysWhichFileInTheEventLogAndTheWindow)
{
    const std::string file = dir.path() + "projects/test/resources.json";
    const std::string failure = "Save Resources: <" + file + "> was not written";
    struct Case {
        const char* what;
        std::function<bool()> block;  // false when it cannot be set up here
        std::function<void()> unblock;
        int reason;  // the system's, said after the file's name
    };
    const Case cases[] = {
        {"a full disk", [&] { return fillDiskForWrite(file); }, [] {}, ENOSPC},
        {"a folder in the file's place", [&] { return std::filesystem::create_directories(file); },
         [&] { std::filesystem::remove(file); }, EISDIR},
        // The superuser writes into any folder.
        {"a read-only folder",
         [&] { return geteuid() != 0 && chmod((dir.path() + "projects/test").c_str(), 0555) == 0; },
         [&] { chmod((dir.path() + "projects/test").c_str(), 0755); }, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that cannot be set up on this machine is skipped.
        if (!c.block())
            continue;
        EventLog::Clear();
        frame();
        click("Save Resources");
        frame();
        const std::string said = failure + ": " + std::strerror(c.reason);
        // The event log holds exactly the failure line, naming the file and then the system's
        // reason.
        EXPECT_EQ(eventLog().text, said + "\n");
        // The same text is shown under the button, found even where it wraps.
        EXPECT_TRUE(windowShows("Resource Manager", said));

        c.unblock();
        // After unblocking, a save that writes everything clears the message in the window but
        // adds nothing to the event log.
        click("Save Resources");
        frame();
        EXPECT_FALSE(windowShows("Resource Manager", "was not written"));
        EXPECT_EQ(eventLog().text, said + "\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        // Removed so the next case starts without the file.
        std::filesystem::remove(file);
    }
}

// "Replace..." offers PNG files only; with a file that is no image it keeps
// the old image and says why in the Event log and in the browser, which
// stays open.
TEST_F(ResourceManagerTest, ReplacingWithAnUnreadableImageSaysWhyWhereTheUserActed)
{
    GFXAPI::Texture old;
    old.glName = 7;  // on the GPU already
    old.width = old.height = 4;
    old.fromFile = true;
    ResourceRecord* record = ResourceManagerStorage::AddTexture(CurrentStorage, "images/old.png", &old);
    record->path = "images/old.png";
    dir.write("images/broken.png", "not a PNG");
    // A JPEG is taken as a dropped image but is not offered for replacing.
    dir.write("images/photo.jpg", "a dropped JPEG would be taken");
    frame();
    click("Replace...");
    frame();
    ASSERT_TRUE(state.browser.open);
    EXPECT_TRUE(windowShows("Replace Image", "broken.png"));
    EXPECT_FALSE(windowShows("Replace Image", "photo.jpg"));
    // Selects the file in the browser directly instead of clicking its entry.
    state.browser.file = "broken.png";
    EventLog::Clear();
    frame();
    click("Replace");
    frame();
    const std::string why = "Could not replace <images/old.png> with <images/broken.png>: the image cannot be loaded";
    // Two lines: the loader's own, then the replacement's reason.
    EXPECT_EQ(eventLog().text, "Could not load the image <images/broken.png>\n" + why + "\n");
    EXPECT_TRUE(windowShows("Replace Image", why));
    EXPECT_TRUE(state.browser.open);
    EXPECT_EQ(CurrentStorage->Find("images/old.png"), record);
    // The old record keeps its texture.
    EXPECT_EQ(record->object, &old);

    // Opened again, the browser starts without the old failure.
    click("Cancel");
    frame();
    click("Replace...");
    frame();
    EXPECT_TRUE(state.browser.open);
    EXPECT_FALSE(windowShows("Replace Image", "Could not replace"));
}
