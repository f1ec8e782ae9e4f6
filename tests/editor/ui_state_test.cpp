#include "editor/ui_state.h"

#include "app/shutdown.h"
#include "default_ui_state.h"
#include "graph/held_files.h"
#include "renderer/view_settings.h"
#include "shell_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

void PrintTo(const RendererViewSettings& s, std::ostream* out)
{
    *out << "{debug " << s.debug << ", bbox " << s.bboxMode << ", main " << s.mainView << "}";
}

namespace {

class UiStateTest : public ::testing::Test {
protected:
    UiStateTest()
    {
        rendererViewSettings = RendererViewSettings();
        heldFilesClear();
    }
    ~UiStateTest() override
    {
        rendererViewSettings = RendererViewSettings();
        heldFilesClear();
    }

    std::string filePath() const { return "projects/third/ui_state.json"; }

    ThreeProjects projects;
    const TempDir& folder = projects.assets;
};

}  // namespace

TEST_F(UiStateTest, LoadingTakesWhatTheFileHoldsAndAFileWithoutOpenglSwitchesDebugOff)
{
    struct Case {
        std::optional<std::string> file;  // none: no file at all
        RendererViewSettings before;
        RendererViewSettings after;
    };
    const Case cases[] = {
        {std::nullopt, {true, 1, 5}, {true, 1, 5}},
        {R"({"rendering": {"bbox": 0}})", {false, 2, 0}, {false, 0, 0}},
        {R"({"opengl": {"debug": true}})", {false, 2, 0}, {true, 2, 0}},
        {R"({"rendering": {"main": 3}})", {true, 2, 0}, {false, 2, 3}},
        {R"({"opengl": {}, "rendering": {}})", {true, 1, 4}, {false, 1, 4}},
        {R"({"opengl": {"debug": true}, "rendering": {"bbox": 1, "main": 14}, "other": 1})", {}, {true, 1, 14}},
        {kDefaultUiStateText, {true, 0, 7}, {false, 2, 0}},
        // Written as a tool that writes every number as a float writes them.
        {R"({"opengl": {"debug": true}, "rendering": {"bbox": 1.0, "main": 1.4e1}})", {}, {true, 1, 14}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder.path() + filePath());
        if (c.file)
            folder.write(filePath(), *c.file);
        rendererViewSettings = c.before;
        ShutdownCallbacks.clear();
        LogCapture log;
        ui_load_cvar_status();
        EXPECT_EQ(rendererViewSettings, c.after) << c.file.value_or("(no file)");
        EXPECT_EQ(ShutdownCallbacks.size(), 1u) << "the writer is registered in every case";
        EXPECT_TRUE(log.contains("\"Loading ui_state.json file from " + folder.path() + filePath() + "\""))
            << log.dump();
        // A key it does not know is not read, silently.
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }
}

TEST_F(UiStateTest, AFileThatIsNotValidOrHoldsTheWrongTypesIsIgnoredWithAWarning)
{
    const char* files[] = {
        "",
        "not json",
        R"({"rendering": {"bbox": )",
        "[1, 2]",
        R"({"opengl": true})",
        R"({"rendering": []})",
        R"({"opengl": {"debug": 1}})",
        R"({"rendering": {"bbox": "2"}})",
        R"({"rendering": {"main": 1.5}})",
        R"({"rendering": {"bbox": 4294967296}})",
        R"({"rendering": {"bbox": 1e400}})",
        R"({"rendering": {"main": -2147483649}})",
        R"({"rendering": {"main": 3e9}})",
        R"({"opengl": {"debug": true}, "rendering": {"bbox": null}})",
    };
    const std::string deep = R"({"rendering": {"bbox": 1}, "other": )" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    const RendererViewSettings before{true, 1, 9};
    std::vector<std::string> texts(std::begin(files), std::end(files));
    texts.push_back(deep);
    for (const std::string& file : texts) {
        folder.write(filePath(), file);
        rendererViewSettings = before;
        ShutdownCallbacks.clear();
        LogCapture log;
        ui_load_cvar_status();
        EXPECT_EQ(rendererViewSettings, before) << file;
        EXPECT_TRUE(log.contains("Ignoring " + folder.path() + filePath() + ": ")) << file << "\n" << log.dump();
        EXPECT_EQ(ShutdownCallbacks.size(), 1u);
    }
    // Held like any file that cannot be read: the close leaves it as it is.
    heldFilesClear();
    ShutdownCallbacks.clear();
    folder.write(filePath(), deep);
    LogCapture log;
    ui_load_cvar_status();
    EXPECT_TRUE(log.contains("Ignoring " + folder.path() + filePath() + ": it nests deeper than 1000 levels"))
        << log.dump();
    RunShutdownCallbacks();
    EXPECT_EQ(folder.read(filePath()), deep);
}

// The settings are one set for the program, read from the current project:
// every save run writes the same three values into every project folder,
// over another project's own file, a damaged one included, and into a folder
// that had none.
TEST_F(UiStateTest, OneSaveRunWritesTheSameFileIntoEveryProject)
{
    folder.write("projects/first/ui_state.json", R"({"opengl": {"debug": false}, "rendering": {"bbox": 0}})");
    folder.write("projects/second/ui_state.json", "{\"rendering\": ");
    folder.write(filePath(), R"({"rendering": {"bbox": 1, "main": 3}})");
    ui_load_cvar_status();
    EXPECT_EQ(rendererViewSettings, (RendererViewSettings{false, 1, 3}));

    rendererViewSettings = {true, 0, 12};
    const std::string written = "{\n"
                                "    \"opengl\": {\n"
                                "        \"debug\": true\n"
                                "    },\n"
                                "    \"rendering\": {\n"
                                "        \"bbox\": 0,\n"
                                "        \"main\": 12\n"
                                "    }\n"
                                "}";
    RunShutdownCallbacks();
    for (const char* project : {"first", "second", "third"}) {
        const std::string path = std::string("projects/") + project + "/ui_state.json";
        EXPECT_EQ(folder.read(path), written) << project;
        EXPECT_FALSE(std::filesystem::exists(folder.path() + path + ".unreadable")) << project;
    }
    // A folder without a file gets one at the next run.
    std::filesystem::remove(folder.path() + "projects/first/ui_state.json");
    RunShutdownCallbacks();
    EXPECT_EQ(folder.read("projects/first/ui_state.json"), written);
}

// Keys the file's table does not name, beside the settings or inside them,
// are not read and not written: every project's file holds the settings
// alone, and nothing is kept beside the file.
TEST_F(UiStateTest, KeysTheSettingsDoNotHoldAreDroppedAtTheNextSave)
{
    const char* files[] = {
        R"({"rendering": {"bbox": 1}, "extra": {"a": [1, 2]}, "z": null})",
        R"({"opengl": {"debug": true, "vsync": false}, "rendering": {"bbox": 1}})",
        R"({"rendering": {"bbox": 1, "main": 0, "zoom": 3}})",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        folder.write(filePath(), file);
        ui_load_cvar_status();
        RunShutdownCallbacks();
        const bool debug = std::string(file).find("\"debug\": true") != std::string::npos;
        for (const char* project : {"first", "second", "third"}) {
            const std::string path = std::string("projects/") + project + "/ui_state.json";
            EXPECT_EQ(nlohmann::json::parse(folder.read(path)),
                      (nlohmann::json{{"opengl", {{"debug", debug}}}, {"rendering", {{"bbox", 1}, {"main", 0}}}}))
                << project;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() + "projects/" + project),
                                    std::filesystem::directory_iterator()),
                      1)
                << project;
        }
    }
}

// The current project's file that could not be read stays as it is while the
// settings are the ones start-up ran on; once they change it is kept aside as
// "<file>.unreadable" and written like the others.
TEST_F(UiStateTest, TheFileThatCouldNotBeReadIsKeptAsideOnceTheSettingsChange)
{
    const std::string damaged = "{\"opengl\": ";
    folder.write(filePath(), damaged);
    ui_load_cvar_status();
    RecordUnchangedHeldFiles();

    RunShutdownCallbacks();
    EXPECT_EQ(folder.read(filePath()), damaged);
    EXPECT_EQ(folder.read("projects/first/ui_state.json"), kDefaultUiStateText);
    EXPECT_EQ(folder.read("projects/second/ui_state.json"), kDefaultUiStateText);
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "projects/third/ui_state.json.unreadable"));

    rendererViewSettings.mainView = 4;
    RunShutdownCallbacks();
    EXPECT_EQ(folder.read("projects/third/ui_state.json.unreadable"), damaged);
    const std::string written = folder.read(filePath());
    EXPECT_NE(written.find("\"main\": 4"), std::string::npos) << written;
    for (const char* project : {"first", "second"})
        EXPECT_EQ(folder.read(std::string("projects/") + project + "/ui_state.json"), written) << project;
}

TEST_F(UiStateTest, AFolderThatCannotBeWrittenIsReported)
{
    // A file where the folder should be: a missing folder would be made.
    std::filesystem::remove_all(folder.path() + "projects/third");
    folder.write("projects/third", "not a folder");
    ui_load_cvar_status();
    LogCapture log;
    RunShutdownCallbacks();
    EXPECT_EQ(log.count("Failed to write <" + folder.path() + "projects/third/ui_state.json>"), 1) << log.dump();
}
