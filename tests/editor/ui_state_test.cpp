#include "editor/ui_state.h"

#include "default_ui_state.h"
#include "renderer/view_settings.h"
#include "shell_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

void PrintTo(const RendererViewSettings& s, std::ostream* out)
{
    *out << "{debug " << s.debug << ", bbox " << s.bboxMode << ", main " << s.mainView << "}";
}

namespace {

class UiStateTest : public ::testing::Test {
protected:
    UiStateTest() { rendererViewSettings = RendererViewSettings(); }
    ~UiStateTest() override { rendererViewSettings = RendererViewSettings(); }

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
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_TRUE(log.contains("\"Loading ui_state.json file from " + folder.path() + filePath() + "\""))
            << log.dump();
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
        R"({"rendering": {"main": -2147483649}})",
        R"({"opengl": {"debug": true}, "rendering": {"bbox": null}})",
    };
    const RendererViewSettings before{true, 1, 9};
    for (const char* file : files) {
        folder.write(filePath(), file);
        rendererViewSettings = before;
        ShutdownCallbacks.clear();
        LogCapture log;
        ui_load_cvar_status();
        EXPECT_EQ(rendererViewSettings, before) << file;
        EXPECT_TRUE(log.contains("Ignoring " + folder.path() + filePath() + ": ")) << file << "\n" << log.dump();
        EXPECT_EQ(ShutdownCallbacks.size(), 1u);
    }
}

// The settings are one set, read from the current project: only its file is
// written back, at every save; the other projects' files keep their own
// content, a damaged one included (no ".unreadable" copy, no new file).
TEST_F(UiStateTest, SavingWritesOnlyTheFileTheSettingsWereReadFrom)
{
    const std::string first = R"({"opengl": {"debug": true}, "rendering": {"bbox": 0, "main": 5}})";
    const std::string second = "{\"rendering\": ";
    folder.write("projects/first/ui_state.json", first);
    folder.write("projects/second/ui_state.json", second);
    folder.write(filePath(), R"({"rendering": {"bbox": 1, "main": 3}})");
    ui_load_cvar_status();
    EXPECT_EQ(rendererViewSettings, (RendererViewSettings{false, 1, 3}));

    rendererViewSettings = {true, 0, 12};
    for (int save = 0; save < 2; ++save) {
        RunShutdownCallbacks();
        const std::string third = folder.read(filePath());
        EXPECT_NE(third.find("\"debug\": true"), std::string::npos) << third;
        EXPECT_NE(third.find("\"bbox\": 0,\n        \"main\": 12"), std::string::npos) << third;
        EXPECT_EQ(folder.read("projects/first/ui_state.json"), first);
        EXPECT_EQ(folder.read("projects/second/ui_state.json"), second);
        EXPECT_FALSE(std::filesystem::exists(folder.path() + "projects/second/ui_state.json.unreadable"));
    }
    // A project without a file of its own does not get one.
    std::filesystem::remove(folder.path() + "projects/first/ui_state.json");
    RunShutdownCallbacks();
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "projects/first/ui_state.json"));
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
