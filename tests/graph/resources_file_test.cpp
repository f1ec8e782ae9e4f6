/*
 * Tests ResourceManagerStorage's JSON resources files without a GL context. LoadJson and SaveJson
 * handle a project's models, scene URIs, environment maps and textures; LoadGradientsJson and
 * SaveGradientsJson handle colour gradients. Each test writes a file into a temporary assets
 * folder and loads it into the current project's storage. It then checks the records, the captured
 * log lines and what a save writes back. FakeScene is installed through sceneAccessInstall and
 * records every model import, scene load and gradient row update; without it the storage keeps
 * those records unloaded. The rules checked include one load attempt per path per process, first
 * entry wins for a name with a ".skipped" copy of the file, refusal of paths outside the assets
 * folder, and unreadable files that the next save leaves untouched.
 */
#include "graph/resource_storage.h"

#include "graph/held_files.h"
#include "graph/scene_access.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Only its address is used: kModel is a non-null Object pointer that the fake import hands out,
// and tests only compare it.
int g_model;
Object* const kModel = reinterpret_cast<Object*>(&g_model);

// The scene layer as the resources file sees it: models and scenes by path,
// gradient rows by list position.
class FakeScene : public SceneAccess {
public:
    // Installing here and clearing in the destructor ties the scene layer to the fake's lifetime,
    // so tests that build no FakeScene run with no scene layer.
    FakeScene() { sceneAccessInstall(this); }
    ~FakeScene() override { sceneAccessInstall(nullptr); }

    Object* LoadModel(const std::string& path) override
    {
        models.push_back(path);
        // A path containing "missing" stands for a failed import and gives nullptr; any other path
        // gives kModel.
        return path.find("missing") == std::string::npos ? kModel : nullptr;
    }
    bool LoadScene(const std::string& path) override
    {
        scenes.push_back(path);
        // Always reports failure; the tests show that a record's load_on_startup flag is kept
        // whatever this returns.
        return false;
    }
    void UpdateGradientTexture(const std::vector<ColorGradient*>& gradients) override
    {
        updates.push_back(gradients);
        // Rows follow list position, so the order in which the storage passes the gradients
        // decides each one's row.
        for (size_t i = 0; i < gradients.size(); ++i)
            gradients[i]->textureRow = int32_t(i);
    }
    Camera* CreateImageBufferCamera() override { return nullptr; }
    void DestroyCamera(Camera*) override {}

    std::vector<std::string> models;
    std::vector<std::string> scenes;
    std::vector<std::vector<ColorGradient*>> updates;
};

class ResourcesFileTest : public ::testing::Test {
protected:
    // m_base is built from dir, which works only because dir is declared first and so constructed
    // first. projects/test is created so that saves to full() have a folder to write into.
    ResourcesFileTest() : m_base(dir.path()) { std::filesystem::create_directories(full("projects/test")); }

    static constexpr const char* kPath = "projects/test/resources.json";
    // dir.path() is joined with no separator added, so it must end with one; with no argument,
    // full() is the test's resources file.
    std::string full(std::string_view relative = kPath) const { return dir.path() + std::string(relative); }
    bool exists(const std::string& relative) const { return std::filesystem::exists(full(relative)); }
    ResourceRecord* record(const std::string& name) const
    {
        // Looks the name up across all kinds. The cast only fits ResourceRecords, which is why
        // scene URIs are cast to SceneUriRecord instead.
        return static_cast<ResourceRecord*>(CurrentStorage->Find(name));
    }

    TempDir dir;
    ScopedProject project;

private:
    ScopedAssetsBase m_base;
};

}  // namespace

TEST_F(ResourcesFileTest, NothingWithAPathIsWrittenAsNullAndNullLoadsNothing)
{
    // A texture with no path and an image buffer are neither written. With nothing else in the
    // storage, the saved text is the JSON null rather than an empty object.
    ResourceManagerStorage::AddTexture(CurrentStorage, "made/at/run/time", nullptr);
    ResourceManagerStorage::AddImageBuffer("out");
    ASSERT_TRUE(ResourceManagerStorage::SaveJson(full()));
    EXPECT_EQ(dir.read(kPath), "null");
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(full("global.json")));
    EXPECT_EQ(dir.read("global.json"), "null");

    // A fresh project, so the loads below start from an empty storage.
    ScopedProject other;
    // Both a null document and an empty object load successfully and add nothing, in either
    // reader.
    for (const char* text : {"null", "{}"}) {
        dir.write(kPath, text);
        EXPECT_TRUE(ResourceManagerStorage::LoadJson(kPath));
        EXPECT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
        EXPECT_TRUE(CurrentStorage->records.empty()) << text;
    }
}

TEST_F(ResourcesFileTest, SavedTextListsEachKindInNameOrderIndentedByFour)
{
    ResourceManagerStorage* storage = CurrentStorage;
    ResourceManagerStorage::AddObject(storage, "model", kModel)->path = "models/a.lwo";
    ResourceManagerStorage::AddSceneUri(storage, "park", "scenes/park.gltf");
    ResourceManagerStorage::AddSceneUri(storage, "city", "scenes/city.gltf")->loadOnStartup = true;
    // An empty path keeps this scene out of the file, as no path keeps out the "runtime" texture;
    // the gradient belongs to the other file.
    ResourceManagerStorage::AddSceneUri(storage, "unsaved", "");
    ResourceManagerStorage::AddEnvmap(storage, "sky", nullptr)->path = "env/sky.hdr";
    ResourceManagerStorage::AddTexture(storage, "albedo", nullptr)->path = "textures/a.png";
    ResourceManagerStorage::AddTexture(storage, "runtime", nullptr);
    ResourceManagerStorage::AddGradient(storage, "fire", std::make_unique<ColorGradient>());
    ASSERT_TRUE(ResourceManagerStorage::SaveJson(full()));
    // Sections and the keys inside entries come out in alphabetical order, entries come out in
    // name order (city before park), and the indent is four spaces.
    EXPECT_EQ(dir.read(kPath), R"({
    "envmap_resources": [
        {
            "name": "sky",
            "path": "env/sky.hdr"
        }
    ],
    "object_resources": [
        {
            "name": "model",
            "path": "models/a.lwo"
        }
    ],
    "scene_uri_resources": [
        {
            "load_on_startup": true,
            "name": "city",
            "path": "scenes/city.gltf"
        },
        {
            "load_on_startup": false,
            "name": "park",
            "path": "scenes/park.gltf"
        }
    ],
    "texture_resources": [
        {
            "name": "albedo",
            "path": "textures/a.png"
        }
    ]
})");
}

TEST_F(ResourcesFileTest, EntriesBecomeRecordsAndEachPathIsTriedOnce)
{
    FakeScene scene;
    // Two entries share the missing envmap path, two share the texture path, and "t1" appears
    // twice with different paths.
    std::string text = R"({
        "object_resources": [{"name": "model", "path": "models/a.lwo"},
                             {"name": "broken", "path": "models/missing.lwo"}],
        "scene_uri_resources": [{"name": "city", "path": "scenes/city.gltf", "load_on_startup": true},
                                {"name": "park", "path": "scenes/park.gltf"}],
        "envmap_resources": [{"name": "sky", "path": "env/missing.hdr"}, {"name": "sky2", "path": "env/missing.hdr"}],
        "texture_resources": [{"name": "t1", "path": "textures/tried-once.png"},
                              {"name": "t2", "path": "textures/tried-once.png"},
                              {"name": "t1", "path": "textures/other.png"}]
    })";
    dir.write(kPath, text);
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));

    // Both imports are attempted in file order, the failing one included.
    EXPECT_EQ(scene.models, (std::vector<std::string>{"models/a.lwo", "models/missing.lwo"}));
    ASSERT_NE(record("model"), nullptr);
    EXPECT_EQ(record("model")->object, kModel);
    EXPECT_EQ(record("model")->path, "models/a.lwo");
    // A model that fails to import keeps its record, without an object.
    ASSERT_NE(record("broken"), nullptr);
    EXPECT_EQ(record("broken")->object, nullptr);
    EXPECT_EQ(record("broken")->path, "models/missing.lwo");

    auto* city = static_cast<SceneUriRecord*>(CurrentStorage->Find("city"));
    auto* park = static_cast<SceneUriRecord*>(CurrentStorage->Find("park"));
    ASSERT_NE(city, nullptr);
    ASSERT_NE(park, nullptr);
    // Only the scene with load_on_startup true is loaded while reading; park is recorded but not
    // loaded.
    EXPECT_EQ(scene.scenes, (std::vector<std::string>{"scenes/city.gltf"}));
    EXPECT_TRUE(city->loadOnStartup);  // whatever the import reported
    EXPECT_FALSE(park->loadOnStartup);
    EXPECT_EQ(park->path, "scenes/park.gltf");

    // Failed loads are cached too: one attempt per path, every record empty
    // (the cache lasts as long as the process: the texture's path is one no
    // other test names).
    EXPECT_EQ(log.count("\"Unable to read <env/missing.hdr> \""), 1) << log.dump();
    EXPECT_EQ(log.count("\"Failed to open file <textures/tried-once.png>\""), 1) << log.dump();
    for (const char* name : {"sky", "sky2", "t1", "t2"}) {
        ASSERT_NE(record(name), nullptr) << name;
        EXPECT_EQ(record(name)->object, nullptr) << name;
    }
    EXPECT_EQ(record("sky")->kind, 2);
    EXPECT_EQ(record("t1")->kind, 15);
    // A second entry of a taken name is not loaded; it would be lost at the
    // next save, so it is reported and the file is kept beside itself.
    EXPECT_EQ(record("t1")->path, "textures/tried-once.png");
    EXPECT_FALSE(log.contains("textures/other.png")) << log.dump();
    // Exactly one yellow warning line comes from LoadJson, naming the entry and its section.
    EXPECT_EQ(log.count("\033[33m[ResourceManagerStorage::LoadJson : "), 1) << log.dump();
    EXPECT_EQ(log.count("]\"Skipped entry <t1> of \"texture_resources\": the name is taken\""), 1) << log.dump();
    // The ".skipped" copy holds the file byte for byte as it was read.
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped"), text);

    // Another project naming the same paths loads nothing again.
    ScopedProject other;
    // Cleared so that the checks below see only the reload into the new project.
    log.clear();
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    EXPECT_FALSE(log.contains("missing.hdr")) << log.dump();
    EXPECT_FALSE(log.contains("tried-once.png")) << log.dump();
    // The new project's records still get their paths even though nothing is loaded again.
    EXPECT_EQ(record("sky2")->path, "env/missing.hdr");

    // What was read is written back, the model that failed to import too.
    ASSERT_TRUE(ResourceManagerStorage::SaveJson(full("again.json")));
    std::string saved = dir.read("again.json");
    // Every name that was read is saved, including the failed model with its path.
    for (const char* name :
         {"\"model\"", "\"broken\"", "\"city\"", "\"park\"", "\"sky\"", "\"sky2\"", "\"t1\"", "\"t2\""})
        EXPECT_NE(saved.find(name), std::string::npos) << name;
    EXPECT_NE(saved.find("\"models/missing.lwo\""), std::string::npos) << saved;
}

TEST_F(ResourcesFileTest, AnEntryTheStorageWritesBackUnchangedIsNoDuplicate)
{
    FakeScene scene;
    // Kept as they stand: the same entry twice, and a name taken by a record
    // of the same kind and path.
    ResourceManagerStorage::AddTexture(CurrentStorage, "early", nullptr)->path = "textures/e.png";
    dir.write(kPath, R"({"texture_resources": [{"name": "t", "path": "textures/t.png"},
                                               {"name": "t", "path": "textures/t.png"},
                                               {"name": "early", "path": "textures/e.png"}]})");
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    // Neither the repeated "t" nor "early" is a duplicate, since a save would write them back
    // unchanged, so there is no warning and no copy.
    EXPECT_FALSE(log.contains("Skipped entry")) << log.dump();
    EXPECT_FALSE(exists(std::string(kPath) + ".skipped"));

    // Lost at a save: another path, or another kind under the name.
    dir.write(kPath, R"({"envmap_resources": [{"name": "t", "path": "textures/t.png"}],
                        "scene_uri_resources": [{"name": "early", "path": "textures/e.png"}]})");
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    EXPECT_EQ(log.count("\"Skipped entry <early> of \"scene_uri_resources\": the name is taken\""), 1) << log.dump();
    EXPECT_EQ(log.count("\"Skipped entry <t> of \"envmap_resources\": the name is taken\""), 1) << log.dump();
    // No copy existed before, so ".skipped" is a copy of this second file.
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped"), dir.read(kPath));
}

TEST_F(ResourcesFileTest, WithoutTheSceneLayerModelsAndScenesAreKeptUnloaded)
{
    dir.write(kPath, R"({"object_resources": [{"name": "model", "path": "models/a.lwo"}],
                        "scene_uri_resources": [{"name": "city", "path": "scenes/c.gltf", "load_on_startup": true}]})");
    // No FakeScene is built, so records get their paths and flags but no model is imported.
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    ASSERT_NE(record("model"), nullptr);
    EXPECT_EQ(record("model")->object, nullptr);
    EXPECT_EQ(record("model")->path, "models/a.lwo");
    EXPECT_TRUE(static_cast<SceneUriRecord*>(CurrentStorage->Find("city"))->loadOnStartup);
}

TEST_F(ResourcesFileTest, PathsOutsideTheAssetsFolderAreRefusedAndKept)
{
    FakeScene scene;
    // Paths that climb out with ".." or are absolute.
    std::string text = R"({
        "object_resources": [{"name": "o", "path": "../models/a.lwo"}],
        "scene_uri_resources": [{"name": "s", "path": "/etc/scene.gltf", "load_on_startup": true}],
        "envmap_resources": [{"name": "e", "path": "env/../../sky.hdr"}],
        "texture_resources": [{"name": "t", "path": "/etc/passwd"}]
    })";
    dir.write(kPath, text);
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    for (const char* path : {"../models/a.lwo", "/etc/scene.gltf", "env/../../sky.hdr", "/etc/passwd"}) {
        // Each refused path is logged exactly once.
        EXPECT_EQ(log.count(fmt::format("\"Refusing path outside the assets folder: <{}>\"", path)), 1)
            << log.dump();
    }
    // The scene layer is never called for the refused model or scene.
    EXPECT_TRUE(scene.models.empty());
    EXPECT_TRUE(scene.scenes.empty());
    for (const char* name : {"o", "e", "t"}) {
        ASSERT_NE(record(name), nullptr) << name;
        EXPECT_EQ(record(name)->object, nullptr) << name;
    }
    EXPECT_EQ(record("t")->path, "/etc/passwd");
    // Nothing was read from outside: no loader reported a missing file.
    EXPECT_FALSE(log.contains("Unable to read")) << log.dump();
    EXPECT_FALSE(log.contains("Failed to open file")) << log.dump();

    // The entries survive a save unchanged.
    ASSERT_TRUE(ResourceManagerStorage::SaveJson(full("again.json")));
    ScopedProject other;
    dir.write(kPath, dir.read("again.json"));
    ASSERT_TRUE(ResourceManagerStorage::LoadJson(kPath));
    EXPECT_EQ(record("e")->path, "env/../../sky.hdr");
    EXPECT_EQ(static_cast<SceneUriRecord*>(CurrentStorage->Find("s"))->path, "/etc/scene.gltf");
}

TEST_F(ResourcesFileTest, AMissingFileLoadsNothing)
{
    FakeScene scene;
    LogCapture log;
    // Both readers fail on a missing file, log one line each, and touch neither the storage nor
    // the scene layer.
    EXPECT_FALSE(ResourceManagerStorage::LoadJson("projects/none/resources.json"));
    EXPECT_FALSE(ResourceManagerStorage::LoadGradientsJson("projects/none/resources.json"));
    EXPECT_EQ(log.count("\"LoadFile: Failed to find a file: projects/none/resources.json\""), 2) << log.dump();
    EXPECT_TRUE(CurrentStorage->records.empty());
    EXPECT_TRUE(scene.updates.empty());
}

TEST_F(ResourcesFileTest, AnUnreadableFileLoadsNothingAndIsNotSavedOver)
{
    struct Case {
        bool gradients;
        std::string text;
        std::string reason;
    };
    // 100000 nested brackets, far beyond the 1000-level limit named in the expected reason.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Each case pairs a malformed file with text its error message must contain; the trailing JSON
    // pointer locates the bad value. For example, /object_resources/1 is the bare 3 after a valid
    // entry, -3e9 lies below the 32-bit minimum, and "123456789" has nine digits.
    const Case cases[] = {
        {false, "{\"texture_resources\": [", "parse error"},
        {false, R"({"texture_resources": [], "notes": )" + deep + "}", "it nests deeper than 1000 levels"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": 0, "notes": )" + deep + "}]}",
         "it nests deeper than 1000 levels"},
        {false, "[]", "the top level is not an object at /"},
        {false, R"({"texture_resources": {}})", "\"texture_resources\" is not an array at /"},
        {false, R"({"object_resources": [{"name": "a", "path": "a.lwo"}, 3]})",
         "an entry is not an object at /object_resources/1"},
        {false, R"({"object_resources": [{"name": "a", "path": "a.lwo"}], "envmap_resources": [{"path": "e.hdr"}]})",
         "\"name\" is missing at /envmap_resources/0"},
        {false, R"({"texture_resources": [{"name": "t", "path": 7}]})",
         "\"path\" is not a string at /texture_resources/0"},
        {false, R"({"scene_uri_resources": [{"name": "s", "path": "s.gltf", "load_on_startup": "yes"}]})",
         "\"load_on_startup\" is not a boolean at /scene_uri_resources/0"},
        {true, "{\"gradient_resources\": [{", "parse error"},
        {true, R"({"gradient_resources": [{"name": "g"}]})", "\"interpolation\" is missing at /gradient_resources/0"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": 1.5}]})",
         "\"interpolation\" is not a 32-bit integer at /gradient_resources/0"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": -3e9}]})",
         "\"interpolation\" is not a 32-bit integer at /gradient_resources/0"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": {}}]})",
         "\"entries\" is not an array at /gradient_resources/0"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "red", "pos": 0}]}]})",
         "\"color\" is not up to eight hexadecimal digits at /gradient_resources/0/entries/0"},
        {true,
         R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "123456789", "pos": 0}]}]})",
         "\"color\" is not up to eight hexadecimal digits at /gradient_resources/0/entries/0"},
        {true, R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "ff", "pos": "0"}]}]})",
         "\"pos\" is not a number at /gradient_resources/0/entries/0"},
    };
    FakeScene scene;
    for (const Case& c : cases) {
        dir.write(kPath, c.text);
        LogCapture log;
        bool loaded = c.gradients ? ResourceManagerStorage::LoadGradientsJson(kPath)
                                  : ResourceManagerStorage::LoadJson(kPath);
        // One bad value rejects the whole file: no records, no imports and no gradient rows, even
        // when earlier entries were valid.
        EXPECT_FALSE(loaded) << c.text;
        EXPECT_TRUE(CurrentStorage->records.empty()) << c.text;
        EXPECT_TRUE(scene.models.empty()) << c.text;
        EXPECT_TRUE(scene.updates.empty()) << c.text;
        bool found = false;
        for (const std::string& line : log.lines()) {
            // The wanted line starts with the red colour code and names both the relative path and
            // the reason; another line names the full path.
            if (line.rfind("\033[31m[", 0) == 0 &&
                line.find(fmt::format("\"Unreadable resources file <{}>: ", kPath)) != std::string::npos &&
                line.find(c.reason) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << c.reason << "\n" << log.dump();
        EXPECT_TRUE(log.contains(fmt::format("Could not read <{}>: ", full()))) << log.dump();

        // The save that follows leaves the file as it was read.
        ASSERT_TRUE(c.gradients ? ResourceManagerStorage::SaveGradientsJson(full())
                                : ResourceManagerStorage::SaveJson(full()));
        // The save that follows a refused load leaves the file as read and writes no ".unreadable"
        // file beside it.
        EXPECT_EQ(dir.read(kPath), c.text);
        EXPECT_FALSE(std::filesystem::exists(full(std::string(kPath) + ".unreadable")));
        // Called before the next case reuses the same path.
        heldFilesClear();
    }
}

// ---- Gradients ----

// A gradient's interpolation is any 32-bit integer, however it is written:
// both ends are read, one beyond either is refused.
TEST_F(ResourcesFileTest, AGradientsInterpolationIsReadAtEither32BitEndAndRefusedBeyond)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* written;
        bool read;
        int32_t value;
    };
    // Both limits load whether written as integers or with a fraction or exponent. One beyond
    // either limit is refused, written plainly or as 2.147483648e9.
    const Case cases[] = {
        {"2147483647", true, kMax},   {"-2147483648", true, kMin},   {"2.147483647e9", true, kMax},
        {"-2147483648.0", true, kMin}, {"2147483648", false, 0},      {"-2147483649", false, 0},
        {"2.147483648e9", false, 0},
    };
    FakeScene scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // A fresh project per case, so a record left by an earlier case cannot answer the lookup.
        ScopedProject fresh;
        const std::string text =
            fmt::format(R"({{"gradient_resources": [{{"name": "g", "interpolation": {0}}}]}})", c.written);
        dir.write(kPath, text);
        LogCapture log;
        EXPECT_EQ(ResourceManagerStorage::LoadGradientsJson(kPath), c.read);
        auto* g = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("g", 19));
        if (c.read) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->gradient->interpolation, c.value);
        } else {
            EXPECT_EQ(g, nullptr);
            EXPECT_TRUE(log.contains("\"interpolation\" is not a 32-bit integer at /gradient_resources/0"))
                << log.dump();
            // After a refusal, the save leaves the file exactly as written.
            ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(full()));
            EXPECT_EQ(dir.read(kPath), text);
        }
        heldFilesClear();
    }
}

TEST_F(ResourcesFileTest, GradientsLoadSortedWithTheirColoursAndGetTextureRows)
{
    dir.write(kPath, R"({"gradient_resources": [
        {"name": "fire", "interpolation": 1.0,
         "entries": [{"color": "ff000080", "pos": 0.8}, {"color": "00ff00ff", "pos": 0.2}, {"color": "ff", "pos": null}]},
        {"name": "blank", "interpolation": 0}
    ]})");
    {
        // Without the scene layer the rows stay unassigned.
        ScopedProject bare;
        // The bare project is destroyed at the block's end, so the second load goes into the
        // fixture's project.
        ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
        auto* fire = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("fire", 19));
        ASSERT_NE(fire, nullptr);
        EXPECT_EQ(fire->gradient->textureRow, -1);
    }
    FakeScene scene;
    // The second load runs with the scene layer installed.
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    auto* fire = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("fire", 19));
    auto* blank = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("blank", 19));
    ASSERT_NE(fire, nullptr);
    ASSERT_NE(blank, nullptr);

    // Entries are sorted by position: 0.2 first, then 0.8, then the null position last.
    const ColorGradient& f = *fire->gradient;
    EXPECT_EQ(f.interpolation, 1);
    ASSERT_EQ(f.entries.size(), 3u);
    EXPECT_EQ(f.entries[0].position, 0.2f);
    EXPECT_EQ(f.entries[0].r, 0.0f);
    EXPECT_EQ(f.entries[0].g, 1.0f);
    EXPECT_EQ(f.entries[0].a, 1.0f);
    EXPECT_EQ(f.entries[1].position, 0.8f);
    EXPECT_EQ(f.entries[1].r, 1.0f);
    EXPECT_EQ(f.entries[1].g, 0.0f);
    EXPECT_EQ(f.entries[1].b, 0.0f);
    // "ff000080" reads as red 255, green 0, blue 0, alpha 128, each byte divided by 255.
    EXPECT_EQ(f.entries[1].a, 128.0f / 255.0f);
    // Up to 32 bits: "ff" is the alpha byte; a position that is no number goes last.
    EXPECT_TRUE(std::isnan(f.entries[2].position));
    EXPECT_EQ(f.entries[2].r, 0.0f);
    EXPECT_EQ(f.entries[2].a, 1.0f);

    const ColorGradient& b = *blank->gradient;
    // A gradient with no entries gets one opaque white entry at position 0.
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.entries[0].r, 1.0f);
    EXPECT_EQ(b.entries[0].g, 1.0f);
    EXPECT_EQ(b.entries[0].b, 1.0f);
    EXPECT_EQ(b.entries[0].a, 1.0f);
    EXPECT_EQ(b.entries[0].position, 0.0f);

    ASSERT_EQ(scene.updates.size(), 1u);
    // One update call covers both gradients in name order (blank before fire), though the file
    // lists fire first, so blank gets row 0.
    EXPECT_EQ(scene.updates[0], (std::vector<ColorGradient*>{blank->gradient.get(), fire->gradient.get()}));
    EXPECT_EQ(b.textureRow, 0);
    EXPECT_EQ(f.textureRow, 1);
}

TEST_F(ResourcesFileTest, GradientPositionsBeyondTheFloatRangeLoadAsInfinities)
{
    // 1e300 and -1e300 lie beyond float range, and -1e400 lies beyond even double range.
    dir.write(kPath, R"({"gradient_resources": [{"name": "far", "interpolation": 0,
        "entries": [{"color": "ff", "pos": 1e300}, {"color": "ff", "pos": 0.5}, {"color": "ff", "pos": -1e300},
                    {"color": "ff", "pos": -1e400}]}]})");
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    auto* far = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("far", 19));
    ASSERT_NE(far, nullptr);
    std::vector<float> positions;
    for (const GradientEntry& entry : far->gradient->entries)
        positions.push_back(entry.position);
    const float inf = std::numeric_limits<float>::infinity();
    // Overflowing positions become signed infinities and sort with the others.
    EXPECT_EQ(positions, (std::vector<float>{-inf, -inf, 0.5f, inf}));
}

TEST_F(ResourcesFileTest, GradientColoursAreSavedAsClampedBytes)
{
    auto gradient = std::make_unique<ColorGradient>();
    gradient->interpolation = 1;
    // Each entry lists r, g, b, a and then position, as the saved text shows.
    gradient->entries = {{1.5f, -0.2f, 0.5f, 1.0f, 0.25f}, {0.0f, 1.0f, 0.999f, 0.0f, 1.0f}};
    ResourceManagerStorage::AddGradient(CurrentStorage, "g", std::move(gradient));
    ResourceManagerStorage::AddGradient(CurrentStorage, "without", nullptr);
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(full()));
    // Channels are clamped to 0..1 and scaled by 255 with the fraction dropped. 1.5 gives ff, -0.2
    // gives 00, 0.5 gives 127.5 and so 7f, and 0.999 gives 254.745 and so fe. The gradient with no
    // object is left out of the file.
    EXPECT_EQ(dir.read(kPath), R"({
    "gradient_resources": [
        {
            "entries": [
                {
                    "color": "ff007fff",
                    "pos": 0.25
                },
                {
                    "color": "00fffe00",
                    "pos": 1.0
                }
            ],
            "interpolation": 1,
            "name": "g"
        }
    ]
})");

    // What was written reads back as the same bytes.
    ScopedProject other;
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(full("again.json")));
    // The round trip is byte-exact.
    EXPECT_EQ(dir.read("again.json"), dir.read(kPath));
}

TEST_F(ResourcesFileTest, EveryProjectEditsAndSavesTheGlobalProjectsGradients)
{
    // The global project is swapped for a fresh one here and restored at the end.
    Project* previousGlobal = GlobalProject;
    GlobalProject = CreateProject("global");
    dir.write("projects/global/resources.json",
              R"({"gradient_resources": [{"name": "fire", "interpolation": 0,
                  "entries": [{"color": "ffffffff", "pos": 0}]}]})");
    Project* a = project.project;
    Project* b = CreateProject("b");

    LogCapture log;
    MakeProjectCurrent(a);
    // The same global file is loaded once while a is current and once while b is current.
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson("projects/global/resources.json"));
    MakeProjectCurrent(b);
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson("projects/global/resources.json"));
    // Read once per project: what an earlier project read is no duplicate.
    EXPECT_FALSE(log.contains("Skipped entry")) << log.dump();
    ResourceHead* owned = GlobalProject->resources->Find("fire");
    ASSERT_NE(owned, nullptr);
    // Both projects' storages resolve the name to the one record owned by the global project.
    EXPECT_EQ(a->resources->Find("fire"), owned);
    EXPECT_EQ(b->resources->Find("fire"), owned);

    // An edit made while A is current is what B's save writes.
    MakeProjectCurrent(a);
    // Setting red to 0 turns the saved colour from ffffffff into 00ffffff.
    static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("fire", 19))->gradient->entries[0].r = 0.0f;
    MakeProjectCurrent(b);
    ASSERT_TRUE(ResourceManagerStorage::SaveGradientsJson(full("projects/global/resources.json")));
    EXPECT_NE(dir.read("projects/global/resources.json").find("\"00ffffff\""), std::string::npos)
        << dir.read("projects/global/resources.json");

    // Project files never carry gradients.
    std::filesystem::create_directories(full("projects/b"));
    // b's own storage holds only the shared gradient, which SaveJson never writes, so the file is
    // "null".
    ASSERT_TRUE(ResourceManagerStorage::SaveJson(full("projects/b/resources.json")));
    EXPECT_EQ(dir.read("projects/b/resources.json"), "null");

    MakeProjectCurrent(a);
    GlobalProject = previousGlobal;
}

TEST_F(ResourcesFileTest, ASecondGradientOfATakenNameIsReportedAndTheFileKept)
{
    const std::string text = R"({"gradient_resources": [{"name": "fire", "interpolation": 0},
                                                     {"name": "fire", "interpolation": 1}]})";
    dir.write(kPath, text);
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    auto* fire = static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type("fire", 19));
    ASSERT_NE(fire, nullptr);
    // The first entry wins and keeps interpolation 0.
    EXPECT_EQ(fire->gradient->interpolation, 0);
    EXPECT_EQ(log.count("\033[33m[ResourceManagerStorage::LoadGradientsJson : "), 1) << log.dump();
    EXPECT_EQ(log.count("]\"Skipped entry <fire> of \"gradient_resources\": the name is taken\""), 1) << log.dump();
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped"), text);

    // A copy already there with other contents keeps its name; the same
    // contents are not copied twice.
    const std::string newer = R"({"gradient_resources": [{"name": "ice", "interpolation": 0},
                                                      {"name": "ice", "interpolation": 1}]})";
    // The first load finds ".skipped" holding other text and writes ".skipped.1". The second load
    // finds the same text already in ".skipped.1" and writes nothing.
    for (int load = 0; load < 2; ++load) {
        ScopedProject fresh;
        dir.write(kPath, newer);
        ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    }
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped"), text);
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped.1"), newer);
    EXPECT_FALSE(exists(std::string(kPath) + ".skipped.2"));
}

// A link at the copy's name, also one that leads nowhere, takes the name: the
// copy is never written where a link leads.
TEST_F(ResourcesFileTest, TheKeptCopyPassesOverALinkAtItsName)
{
    const std::string text = R"({"gradient_resources": [{"name": "fire", "interpolation": 0},
                                                     {"name": "fire", "interpolation": 1}]})";
    dir.write(kPath, text);
    const std::string elsewhere = dir.path() + "notes.txt";
    // A dangling link at the copy's name, pointing at notes.txt.
    std::filesystem::create_symlink(elsewhere, full(std::string(kPath) + ".skipped"));
    ASSERT_TRUE(ResourceManagerStorage::LoadGradientsJson(kPath));
    // The link's target is not created, the link remains, and the copy goes to the next free name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
    EXPECT_TRUE(std::filesystem::is_symlink(full(std::string(kPath) + ".skipped")));
    EXPECT_EQ(dir.read(std::string(kPath) + ".skipped.1"), text);
}

// Sections and keys the file's writer does not write (the other file's
// section, keys of other builds, keys inside entries) are not read, and the
// next save writes only what the storage holds; nothing is kept beside the file.
TEST_F(ResourcesFileTest, WhatTheWriterDoesNotWriteIsDroppedAtTheNextSave)
{
    Project* previousGlobal = GlobalProject;
    GlobalProject = CreateProject("global");
    // The gradient and its second entry carry the extra keys "hidden" and "width".
    const std::string gradients = R"("gradient_resources": [{"name": "fire", "interpolation": 1, "hidden": true,
        "entries": [{"color": "ff0000ff", "pos": 0.25}, {"color": "00ff00ff", "pos": 0.75, "width": 3}]}])";
    const std::string unknown = R"("notes": {"by": "someone", "sizes": [1, 2.5, null, "x"]})";
    const std::string textures = R"("texture_resources": [{"name": "t", "path": "textures/missing.png", "srgb": true}],
        "scene_uri_resources": [{"name": "s", "path": "a.gltf", "load_on_startup": false, "scale": 2}])";
    struct Case {
        const char* what;
        const char* path;
        std::string text;
        bool (*load)(const std::string&);
        bool (*save)(const std::string&);
        const char* saved;
    };
    // The project file carries a gradient section and the global file carries texture and scene
    // sections. Each reader ignores the other's section and all unknown keys.
    const Case cases[] = {
        {"a project's file", kPath, "{" + textures + ", " + gradients + ", " + unknown + "}",
         ResourceManagerStorage::LoadJson, ResourceManagerStorage::SaveJson,
         R"({"scene_uri_resources": [{"name": "s", "path": "a.gltf", "load_on_startup": false}],
             "texture_resources": [{"name": "t", "path": "textures/missing.png"}]})"},
        {"the global file", "projects/global/resources.json", "{" + gradients + ", " + unknown + ", " + textures + "}",
         ResourceManagerStorage::LoadGradientsJson, ResourceManagerStorage::SaveGradientsJson,
         R"({"gradient_resources": [{"name": "fire", "interpolation": 1,
             "entries": [{"color": "ff0000ff", "pos": 0.25}, {"color": "00ff00ff", "pos": 0.75}]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedProject fresh;
        dir.write(c.path, c.text);
        LogCapture log;
        ASSERT_TRUE(c.load(c.path));
        // No notice about unread keys is logged.
        EXPECT_FALSE(log.contains("not read")) << log.dump();
        ASSERT_TRUE(c.save(full(c.path)));
        // The files are compared as parsed JSON, so only content matters, not layout or key order.
        EXPECT_EQ(nlohmann::json::parse(dir.read(c.path)), nlohmann::json::parse(c.saved)) << dir.read(c.path);
        // The file's folder holds only the file itself: no ".skipped" or other copy.
        const std::string folder = full(c.path).substr(0, full(c.path).rfind('/'));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  1);
    }
    GlobalProject = previousGlobal;
}
