/*
 * Tests how a project's timeline file is read and written through SequencerManager::Load and Save.
 * The tests cover the exact saved text against a golden file, how each JSON field is read, numbers
 * outside the 32-bit or float range, and keys that merge on one frame. They also cover ids that
 * match nothing, malformed or missing files, a music path outside the assets folder, and a load
 * stopped by a quit request. The SequencerFile fixture points the assets folder at a fresh
 * temporary folder and builds two projects with known component and parameter uuids, which the
 * JSON texts name. Load takes a path relative to that folder, Save the joined path; the fixture's
 * saveText and load wrap both.
 */
#include "app/sequencer_file.h"

#include "engine/data.h"
#include "engine/log.h"
#include "graph/held_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "timeline_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

// Relative to the assets folder: Load takes it as given, and the failure lines name the file in
// this form.
const char* const kFile = "projects/beta/sequencer.json";

// Reads the expected save text byte for byte, in binary mode, so line endings are compared as
// stored.
std::string readGolden()
{
    std::ifstream in(std::string(DEMOTOOL_TEST_DATA_DIR "/data/sequencer_golden.json"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Turns an item's ranges into pairs so a whole list compares with one EXPECT_EQ.
Ranges ranges(const SequenceItem& item)
{
    Ranges out;
    for (const FrameRange& range : item.ranges)
        out.emplace_back(range.start, range.end);
    return out;
}

}  // namespace

// Two projects, "beta" current, with a keyed component "glow" (uuid 1001)
// and an unkeyed one (uuid 1002); the assets folder is a fresh folder.
class SequencerFile : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        // The assets base is the temporary folder, so relative paths in Load and in the files
        // resolve inside it.
        assets = std::make_unique<ScopedAssetsBase>(dir.path());
        alpha = addProject("alpha");
        beta = addProject("beta");
        glow = addComponent(beta, "glow");
        glow->uuid = 1001;
        glow->gain.uuid = 11;
        // The files write this id in decimal, as 1311768467294899695, which later JSON texts use
        // to name position.
        glow->position.uuid = 0x1234567890ABCDEFull;
        plain = addComponent(beta, "plain");
        plain->uuid = 1002;
    }

    void TearDown() override
    {
        // Dropped before the base fixture tears down, the reverse of SetUp's order.
        assets.reset();
        TimelineTest::TearDown();
    }

    // The state the golden file was written from.
    void buildGoldenState()
    {
        Sequence& sequence = *EnsureGlobalSequence();
        // Every global setting gets a value other than its default, so the golden text shows each
        // one written.
        audio_track_name = "music/track.ogg";
        export_variables = true;
        preview_selected_layer = true;
        sequence.export_time_to_global = 1;
        sequence.frame_current = 1234;
        // Saved in its unsigned form, 4294967295, and read back as -1.
        sequence.frame_end = -1;
        sequence.loop_start = 100;
        sequence.loop_end = 200;
        sequence.view_frame_start = 50;
        // Beta gets two ranges. Glow's gain gets three keys and the linear flag, and position gets
        // one key at a negative frame with active and interpolated cleared.
        sequence.FindOrAddProjectItem(beta).ranges = {{100, 200}, {500, 800}};
        SetKeyframeValue(&glow->gain, 0, {0.5f, 0.0f, 0.0f, 0.0f});
        SetKeyframeValue(&glow->gain, 100, {1.25f, 0.0f, 0.0f, 0.0f});
        SetKeyframeValue(&glow->gain, 250, {0.1f, 0.0f, 0.0f, 0.0f});
        GetOrCreateKeyframeTrack(&glow->gain).linear = 1;
        SetKeyframeValue(&glow->position, -10, {1.0f, -2.0f, 3.5f, 0.0f});
        GetOrCreateKeyframeTrack(&glow->position).active = 0;
        GetOrCreateKeyframeTrack(&glow->position).interpolated = 0;
    }

    // Everything a load may set, back to a known state.
    void resetState()
    {
        // Keys of glow's parameters are erased as well, since a load only adds keys or replaces
        // those at frames the file names.
        resetTimeline();
        for (Cvar* parameter : {&glow->gain, &glow->color, &glow->position})
            keyframeTracks.erase(parameter);
    }

    std::string saveText(const std::string& relativePath = kFile)
    {
        // Save fails on a folder that does not exist, so the folders are made first.
        std::filesystem::create_directories(std::filesystem::path(dataJoinPath(relativePath)).parent_path());
        EXPECT_TRUE(SequencerManager::Save(dataJoinPath(relativePath)));
        // Returns the text written, read back from the temporary folder.
        return dir.read(relativePath);
    }

    bool load(const std::string& text)
    {
        // Writes the text where kFile points, then loads it by the relative path.
        dir.write(kFile, text);
        return SequencerManager::Load(kFile);
    }

    TempDir dir;
    std::unique_ptr<ScopedAssetsBase> assets;
    Project* alpha = nullptr;
    Project* beta = nullptr;
    KeyedComponent* glow = nullptr;
    KeyedComponent* plain = nullptr;
};

TEST_F(SequencerFile, SaveWritesTheGoldenTextAndLoadingItBackReproducesIt)
{
    buildGoldenState();
    LogCapture log;
    // A save begins by rebuilding the rows, which adds the items it needs.
    const std::string text = saveText();
    EXPECT_EQ(text, readGolden());
    EXPECT_NE(text.find("\"frame_end\": 4294967295"), std::string::npos);
    // The row rebuild that opens a save makes the items of every project and
    // keyed component silently: only the unkeyed component is reported.
    EXPECT_EQ(log.count("New project added to sequencer <"), 0) << log.dump();
    EXPECT_EQ(log.count("Adding new component to the sequencer:plain"), 1) << log.dump();
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    // Saving again with nothing changed must give the same text.
    EXPECT_EQ(saveText(), text) << "a second save without changes";

    resetState();
    // After the reset the state differs from the golden one; only the load can bring it back.
    ASSERT_TRUE(SequencerManager::Load(kFile));
    EXPECT_EQ(globalSequence->frame_end, -1);
    EXPECT_EQ(globalSequence->loop_end, 200);
    EXPECT_EQ(audio_track_name, "music/track.ogg");
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{0, 100, 250}));
    EXPECT_EQ(FindKeyframeTrack(&glow->position)->active, 0);
    // The loaded state saves to the same text, so a save and load round trip loses nothing.
    EXPECT_EQ(saveText(), text);
}

TEST_F(SequencerFile, LoadCases)
{
    struct Case {
        const char* what;
        // before sets state that the load should keep or overwrite and may be null; check runs
        // after the load.
        std::function<void(Sequence&)> before;
        std::string text;
        std::function<void(Sequence&)> check;
    };
    const Case cases[] = {
        {"a file without global leaves every setting",
         [](Sequence& s) {
             s.frame_end = 77;
             s.view_frame_range = 0.9f;
             audio_track_name = "keep.ogg";
             export_variables = true;
         },
         R"({"projects": [], "components": []})",
         [](Sequence& s) {
             EXPECT_EQ(s.frame_end, 77);
             EXPECT_FLOAT_EQ(s.view_frame_range, 0.9f);
             EXPECT_EQ(audio_track_name, "keep.ogg");
             EXPECT_TRUE(export_variables);
         }},
        {"absent optional settings take their defaults",
         [](Sequence& s) {
             s.view_frame_start = 9;
             audio_track_name = "keep.ogg";
             export_variables = true;
             preview_selected_layer = true;
             s.export_time_to_global = 1;
         },
         R"({"global": {"frame_current": 5, "frame_end": 10, "loop_start": 1, "loop_end": 2}})",
         [](Sequence& s) {
             // With global present but the optional keys absent, each takes its default: 0.4 for
             // the zoom, 0 for the view start, an empty music name and false flags.
             EXPECT_FLOAT_EQ(s.view_frame_range, 0.4f);
             EXPECT_EQ(s.view_frame_start, 0);
             EXPECT_EQ(audio_track_name, "");
             EXPECT_FALSE(export_variables);
             EXPECT_FALSE(preview_selected_layer);
             EXPECT_EQ(s.export_time_to_global, 0);
             EXPECT_EQ(s.frame_current, 5);
             EXPECT_EQ(s.frame_end, 10);
             EXPECT_EQ(s.loop_start, 1);
             EXPECT_EQ(s.loop_end, 2);
         }},
        {"every number form is a number",
         nullptr,
         R"({"global": {"frame_current": 12.7, "frame_end": 4294967295, "loop_start": true, "loop_end": -3.9,
             "view_frame_range": 2, "view_frame_start": -2.5}})",
         [](Sequence& s) {
             // Fractions are cut toward zero: 12.7 gives 12, -3.9 gives -3 and -2.5 gives -2. True
             // reads as 1, and 4294967295 as -1.
             EXPECT_EQ(s.frame_current, 12);
             EXPECT_EQ(s.frame_end, -1);
             EXPECT_EQ(s.loop_start, 1);
             EXPECT_EQ(s.loop_end, -3);
             EXPECT_FLOAT_EQ(s.view_frame_range, 2.0f);
             EXPECT_EQ(s.view_frame_start, -2);
         }},
        {"a zoom the widget cannot use keeps the default",
         [](Sequence& s) { s.view_frame_range = 0.9f; },
         R"({"global": {"frame_current": 5, "frame_end": 10, "loop_start": 1, "loop_end": 2,
             "view_frame_range": 1e300}})",
         [](Sequence& s) { EXPECT_FLOAT_EQ(s.view_frame_range, 0.4f); }},
        {"a zoom written as null keeps the default",
         [](Sequence& s) { s.view_frame_range = 0.9f; },
         R"({"global": {"frame_current": 5, "frame_end": 10, "loop_start": 1, "loop_end": 2,
             "view_frame_range": null}})",
         [](Sequence& s) { EXPECT_FLOAT_EQ(s.view_frame_range, 0.4f); }},
        {"ranges win over the older form",
         nullptr,
         R"({"projects": [{"name": "beta", "frame_start": 1, "frame_end": 2,
             "ranges": [{"frame_start": 10, "frame_end": 20}, {"frame_start": 30, "frame_end": 40}]}]})",
         [this](Sequence& s) {
             // With both forms present, only ranges is used and frame_start and frame_end are
             // ignored.
             EXPECT_EQ(ranges(s.FindOrAddProjectItem(beta)), (Ranges{{10, 20}, {30, 40}}));
         }},
        {"the older form sets the first range",
         [this](Sequence& s) { s.FindOrAddProjectItem(beta).ranges = {{0, 300}, {500, 600}}; },
         R"({"projects": [{"name": "beta", "frame_start": 7, "frame_end": 8}]})",
         [this](Sequence& s) {
             // The older form replaces only the first range: 0 to 300 becomes 7 to 8, and 500 to
             // 600 stays.
             EXPECT_EQ(ranges(s.FindOrAddProjectItem(beta)), (Ranges{{7, 8}, {500, 600}}));
         }},
        {"the older form gives a project without ranges its first",
         [this](Sequence& s) { s.FindOrAddProjectItem(beta).ranges.clear(); },
         R"({"projects": [{"name": "beta", "frame_start": 7, "frame_end": 8}]})",
         [this](Sequence& s) {
             EXPECT_EQ(ranges(s.FindOrAddProjectItem(beta)), (Ranges{{7, 8}}));
         }},
        {"only the first element naming the project counts",
         nullptr,
         R"({"projects": [{"name": "alpha", "ranges": [{"frame_start": 5, "frame_end": 6}]},
             {"name": "beta", "ranges": [{"frame_start": 1, "frame_end": 2}]},
             {"name": "beta", "ranges": [{"frame_start": 3, "frame_end": 4}]}]})",
         [this](Sequence& s) {
             EXPECT_EQ(ranges(s.FindOrAddProjectItem(beta)), (Ranges{{1, 2}}));
             EXPECT_EQ(ranges(s.FindOrAddProjectItem(alpha)), (Ranges{{0, 300}}));
         }},
        {"empty ranges: the project is never active",
         nullptr,
         R"({"projects": [{"name": "beta", "ranges": []}]})",
         [this](Sequence& s) {
             EXPECT_TRUE(s.FindOrAddProjectItem(beta).ranges.empty());
             // Beta, with no ranges, is never active, so the first project, alpha, is returned
             // alone. That holds even once alpha's own ranges are cleared.
             EXPECT_EQ(GetActiveProjects(100), std::vector<Project*>{alpha});
             s.FindOrAddProjectItem(alpha).ranges.clear();
             EXPECT_EQ(GetActiveProjects(100), std::vector<Project*>{alpha});
         }},
        {"a component without cvars gets its item and no track",
         nullptr,
         R"({"components": [{"uuid": 1001}]})",
         [this](Sequence& s) {
             // The item is made for the component even though the file gives it nothing to key.
             ASSERT_NE(s.FindComponentItem(glow), nullptr);
             EXPECT_EQ(s.FindComponentItem(glow)->component, glow);
             EXPECT_EQ(FindKeyframeTrack(&glow->gain), nullptr);
             EXPECT_EQ(FindKeyframeTrack(&glow->position), nullptr);
         }},
        {"keys in frame order and the track's flags",
         nullptr,
         R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "linear": true, "active": false,
             "keyframes": [{"frame": 10, "v0": 1, "v1": 2, "v2": 3, "v3": 4},
                           {"frame": 0, "v0": 5, "v1": 6, "v2": 7, "v3": 8}]}]}]})",
         [this](Sequence&) {
             // The keys come out sorted, 0 then 10, whatever their order in the file.
             EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{0, 10}));
             const KeyframeTrack& track = *FindKeyframeTrack(&glow->gain);
             EXPECT_EQ(track.keys[1].v3, 4.0f);
             EXPECT_EQ(track.active, 0);
             // interpolated is absent from the file and reads as 1, while linear and active take
             // the file's values.
             EXPECT_EQ(track.interpolated, 1);
             EXPECT_EQ(track.linear, 1);
         }},
        {"an element without keys makes no track",
         nullptr,
         R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [], "linear": true},
             {"uuid": 1311768467294899695}]}]})",
         [this](Sequence&) {
             // Neither the empty list nor position's element without a keyframes field makes a
             // track; the linear flag alone does not either.
             EXPECT_EQ(FindKeyframeTrack(&glow->gain), nullptr);
             EXPECT_EQ(FindKeyframeTrack(&glow->position), nullptr);
         }},
        {"a uuid of 0 or none attaches nothing",
         [this](Sequence&) {
             plain->uuid = 0;  // a component and parameters without ids
             glow->gain.uuid = 0;
         },
         R"({"components": [{"uuid": 0, "cvars": [{"uuid": 0, "keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]},
             {"cvars": [{"uuid": 0, "keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]},
             {"uuid": 1001, "cvars": [{"keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]}]})",
         [this](Sequence& s) {
             for (Cvar* parameter : {&glow->gain, &glow->color, &glow->position, &plain->gain, &plain->color})
                 EXPECT_FALSE(HasKeyframes(parameter)) << parameter->name;
             EXPECT_EQ(s.FindComponentItem(plain), nullptr);
             // The ids are restored here so the cases after this one see the ones SetUp gave.
             plain->uuid = 1002;
             glow->gain.uuid = 11;
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from the same reset state before its own before step.
        resetState();
        Sequence& sequence = *EnsureGlobalSequence();
        if (c.before)
            c.before(sequence);
        // Standard output is captured around the load so a parameter list it prints stays out of
        // the test output.
        testing::internal::CaptureStdout();
        const bool loaded = load(c.text);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(loaded) << c.what;
        // Set after the load, so failures inside check name the case.
        SCOPED_TRACE(c.what);
        c.check(sequence);
    }
}

// A whole number beyond 32 bits is read as the nearest end, never wrapped
// round, and saved so. The fields written in their unsigned form keep
// reading 4294967295 as -1.
TEST_F(SequencerFile, NumbersBeyond32BitsAreReadAsTheNearestEndAndSavedSo)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Each value beyond 32 bits reads as the nearest end. 1e12, 4294967296 and
    // 18446744073709551615 give the maximum; -4294967396 and -1e300 give the minimum.
    ASSERT_TRUE(load(R"({"global": {"frame_current": 1e12, "frame_end": 1e12, "loop_start": -4294967396,
        "loop_end": 4294967296, "view_frame_start": 18446744073709551615},
        "projects": [{"name": "beta", "ranges": [{"frame_start": -1e300, "frame_end": 4294967295}]}],
        "components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [
            {"frame": 4294967396, "v0": 1, "v1": 0, "v2": 0, "v3": 0},
            {"frame": -9223372036854775808, "v0": 2, "v1": 0, "v2": 0, "v3": 0},
            {"frame": 100, "v0": 3, "v1": 0, "v2": 0, "v3": 0}]}]}]})"));
    const Sequence& sequence = *globalSequence;
    EXPECT_EQ(sequence.frame_current, kMax);
    EXPECT_EQ(sequence.frame_end, kMax);
    EXPECT_EQ(sequence.loop_start, kMin);
    EXPECT_EQ(sequence.loop_end, kMax);
    EXPECT_EQ(sequence.view_frame_start, kMax);
    EXPECT_EQ(ranges(globalSequence->FindOrAddProjectItem(beta)), (Ranges{{kMin, kMax}}));
    // The key at 4294967396 becomes the maximum and the one at -2^63 the minimum. After sorting,
    // the key at 100 sits in the middle, which is why keys[1] holds its value 3.
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{kMin, 100, kMax}));
    EXPECT_EQ(FindKeyframeTrack(&glow->gain)->keys[1].v0, 3.0f);

    const nlohmann::json saved = nlohmann::json::parse(saveText());
    EXPECT_EQ(saved["global"]["frame_current"], kMax);
    EXPECT_EQ(saved["global"]["frame_end"], kMax);
    // loop_start is written in its unsigned form, so the minimum appears as 2147483648.
    EXPECT_EQ(saved["global"]["loop_start"], uint32_t(kMin));
    EXPECT_EQ(saved["global"]["loop_end"], kMax);
    EXPECT_EQ(saved["global"]["view_frame_start"], kMax);
    // Element 1 is beta, written after alpha in project order.
    EXPECT_EQ(saved["projects"][1]["ranges"], nlohmann::json::parse(R"([{"frame_end": 2147483647,
        "frame_start": -2147483648}])"));
    std::vector<int64_t> frames;
    for (const nlohmann::json& key : saved["components"][0]["cvars"][0]["keyframes"])
        frames.push_back(key["frame"].get<int64_t>());
    EXPECT_EQ(frames, (std::vector<int64_t>{kMin, 100, kMax}));

    // What was saved reads back as the same values.
    resetState();
    // The clamped values read back unchanged.
    ASSERT_TRUE(SequencerManager::Load(kFile));
    EXPECT_EQ(globalSequence->loop_start, kMin);
    EXPECT_EQ(globalSequence->frame_end, kMax);
}

// A number beyond even the double range, which the JSON library refuses,
// reads as one beyond the float range does: an infinite value, a frame at
// the nearest end. The rest of the file is read as usual.
TEST_F(SequencerFile, ANumberBeyondTheDoubleRangeDoesNotCostTheTimeline)
{
    const float inf = std::numeric_limits<float>::infinity();
    LogCapture log;
    // 1e400 and -1e400 are beyond the double range. frame_current becomes the maximum and
    // loop_start the minimum, v0 and v1 become infinities, and 1e-400 becomes 0.
    ASSERT_TRUE(load(R"({"global": {"frame_current": 1e400, "frame_end": 2, "loop_start": -1e400, "loop_end": 4},
        "components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [
            {"frame": 5, "v0": 1e400, "v1": -1e400, "v2": 1e-400, "v3": 1},
            {"frame": -1e400, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]}]})"))
        << log.dump();
    EXPECT_EQ(globalSequence->frame_current, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(globalSequence->loop_start, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(globalSequence->loop_end, 4);
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 5}));
    const Keyframe& key = FindKeyframeTrack(&glow->gain)->keys[1];
    EXPECT_EQ(std::vector<float>({key.v0, key.v1, key.v2, key.v3}), std::vector<float>({inf, -inf, 0.0f, 1.0f}));
    // The file is not held as a malformed one is, and no red error line is logged.
    EXPECT_FALSE(heldFileIsHeld(dataJoinPath(kFile)));
    EXPECT_FALSE(log.contains("\033[31m")) << log.dump();
    // An infinite value is saved as 1e+39, a number beyond the float range that reads back as
    // infinity.
    EXPECT_NE(saveText().find("\"v0\": 1e+39"), std::string::npos);
}

// Keys of one parameter that land on one frame are merged: the last one read
// stands, as setting them one by one in file order leaves them, also when the
// parameter is listed twice (two edits merged by hand or by version control),
// and the flags of its last list stand. One line names the file in full and
// says how many keys gave way and why: a later list of the parameter, a later
// key of the same list, or frames written apart that meet once they are read
// as whole numbers within 32 bits.
TEST_F(SequencerFile, KeysThatLandOnOneFrameAreMergedAndCounted)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const std::string listedTwice = "a parameter listed twice: ";
    const std::string writtenTwice = "a key written twice in one list: ";
    const std::string clamped = "frames read as whole numbers within 32 bits: ";
    // Each case gives gain's frames, the keys expected after the load as frame and v0, the count
    // the log line must report, and its causes in the log's order: listed twice, written twice,
    // read as whole 32-bit numbers.
    struct Case {
        const char* lists;  // the frames of gain's lists, "|" between them; v0 counts the keys from 1
        std::vector<std::pair<int32_t, float>> keys;
        size_t merged;
        std::string causes;
    };
    // The other parameter's keys at 4 and 4.5 add one key cut to a whole frame.
    const Case cases[] = {
        {"2147483647, 2147483648, 4294967296", {{kMax, 3.0f}}, 3, clamped + "3"},
        {"1e400, 7, 1e12", {{7, 2.0f}, {kMax, 3.0f}}, 2, clamped + "2"},
        {"-0.0, 0", {{0, 2.0f}}, 2, writtenTwice + "1; " + clamped + "1"},
        {"0.5, 0, 0.9", {{0, 3.0f}}, 3, clamped + "3"},
        {"3, 3", {{3, 2.0f}}, 2, writtenTwice + "1; " + clamped + "1"},
        {"1, 2, 3", {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}}, 1, clamped + "1"},
        {"1, 2, 3, 4, 5 | 5, 4, 3, 2, 1", {{1, 10.0f}, {2, 9.0f}, {3, 8.0f}, {4, 7.0f}, {5, 6.0f}}, 6,
         listedTwice + "5; " + clamped + "1"},
        {"1, 2 | 2, 2, 3 | 9", {{1, 1.0f}, {2, 4.0f}, {3, 5.0f}, {9, 6.0f}}, 3,
         listedTwice + "1; " + writtenTwice + "1; " + clamped + "1"},
        {"1 | 1.5", {{1, 2.0f}}, 2, clamped + "2"},
        {"1, 2 | ", {{1, 1.0f}, {2, 2.0f}}, 1, clamped + "1"},
    };
    // Traced for "1, 2 | 2, 2, 3 | 9": keys 1 to 6 fall on frames 1, 2, 2, 2, 3 and 9. The second
    // list's first 2 replaces the first list's (listed twice), and its own later 2 replaces that
    // one (written twice), so frame 2 holds 4. Position's key adds one more, for 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        resetState();
        std::string lists;
        int count = 0;
        std::stringstream listTexts(c.lists);
        std::vector<std::string> texts;
        // In "-0.0, 0" the two frames are equal as written numbers, so the merge counts as written
        // twice. In "1 | 1.5" the frames differ as written and only meet once cut to 1, so the
        // merge counts as clamped, not listed twice.
        for (std::string text; std::getline(listTexts, text, '|');)
            texts.push_back(text);
        for (size_t l = 0; l < texts.size(); ++l) {
            std::string keys;
            std::stringstream frames(texts[l]);
            for (std::string frame; std::getline(frames, frame, ',');) {
                // Blank pieces make no key, so "1, 2 | " ends with a list that has no keys but
                // whose flags still stand.
                if (frame.find_first_not_of(' ') == std::string::npos)
                    continue;
                // v0 counts keys across all lists. In "1, 2, 3, 4, 5 | 5, 4, 3, 2, 1" the second
                // list holds 6 to 10, so frame 1 ends with 10 and frame 5 with 6.
                keys += fmt::format(R"({}{{"frame": {}, "v0": {}, "v1": 0, "v2": 0, "v3": 0}})", keys.empty() ? "" : ", ",
                                    frame, ++count);
            }
            // Only the last list turns the track linear and inactive.
            const bool last = l + 1 == texts.size();
            // Each element ends with a comma because position's element follows; fmt writes the
            // flags as true and false.
            lists += fmt::format(R"({{"uuid": 11, "linear": {}, "active": {}, "keyframes": [{}]}}, )", last, !last,
                                 keys);
        }
        // A component not found keeps its own keys as read.
        LogCapture log;
        testing::internal::CaptureStdout();
        // Position's keys at 4 and 4.5 meet on frame 4, adding one clamped merge to every case.
        // Component 5 is not found, so its two keys on frame 1 are kept as read and add nothing to
        // the count.
        const bool loaded = load(R"({"components": [{"uuid": 1001, "cvars": [)" + lists +
                                 R"({"uuid": 1311768467294899695, "keyframes": [{"frame": 4, "v0": 1, "v1": 0, "v2": 0,
                                 "v3": 0}, {"frame": 4.5, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]},
                                 {"uuid": 5, "cvars": [{"uuid": 6, "keyframes": [{"frame": 1, "v0": 1, "v1": 0,
                                 "v2": 0, "v3": 0}, {"frame": 1, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << log.dump();
        const KeyframeTrack* track = FindKeyframeTrack(&glow->gain);
        ASSERT_NE(track, nullptr);
        std::vector<std::pair<int32_t, float>> read;
        for (const Keyframe& key : track->keys)
            read.emplace_back(key.frame, key.v0);
        EXPECT_EQ(read, c.keys);
        // The flags of the last list, linear and inactive, are the ones that stand.
        EXPECT_EQ(track->linear, 1);
        EXPECT_EQ(track->active, 0);
        // The whole message, with the joined path, must appear exactly once, and no other merge
        // line may appear.
        EXPECT_EQ(log.count(fmt::format("\"Merged in <{}>: {} keyframes fell on the frame of a later keyframe of "
                                        "their parameter, which replaced them ({})\"",
                                        dataJoinPath(kFile), c.merged, c.causes)),
                  1)
            << log.dump();
        EXPECT_EQ(log.count("Merged in"), 1) << log.dump();
    }
}

// Key values are parameter values, and a parameter holds any float: NaN
// (parameter files read null back as NaN), infinities, subnormals, -0.
TEST_F(SequencerFile, EveryValueAParameterCanHoldSurvivesASaveAndALoad)
{
    const float values[] = {0.0f,
                            -0.0f,
                            1.5f,
                            -3.25e-7f,
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::signaling_NaN()};
    // Values are rotated, so each value lands in each of v0 to v3 across the keys.
    const size_t count = std::size(values);
    for (size_t i = 0; i < count; ++i) {
        SetKeyframeValue(&glow->position, int32_t(i),
                         {values[i], values[(i + 1) % count], values[(i + 2) % count], values[(i + 3) % count]});
    }
    // A NaN alone on a second parameter, so that parameter is checked as well.
    SetKeyframeValue(&glow->gain, 7, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f});
    const std::string text = saveText();
    // A NaN is written as null, and negative infinity as -1e+39.
    EXPECT_NE(text.find("null"), std::string::npos) << text;
    EXPECT_NE(text.find("-1e+39"), std::string::npos) << text;

    // Any NaN matches any NaN, since a NaN's sign and payload are not compared. Every other value
    // must match bit for bit, so -0 and 0, and each subnormal, are told apart.
    auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    resetState();
    LogCapture log;
    ASSERT_TRUE(SequencerManager::Load(kFile)) << log.dump();
    const KeyframeTrack* track = FindKeyframeTrack(&glow->position);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const Keyframe& key = track->keys[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(key.frame, int32_t(i));
        EXPECT_TRUE(same(key.v0, values[i])) << key.v0;
        EXPECT_TRUE(same(key.v1, values[(i + 1) % count])) << key.v1;
        EXPECT_TRUE(same(key.v2, values[(i + 2) % count])) << key.v2;
        EXPECT_TRUE(same(key.v3, values[(i + 3) % count])) << key.v3;
    }
    ASSERT_NE(FindKeyframeTrack(&glow->gain), nullptr);
    EXPECT_TRUE(std::isnan(FindKeyframeTrack(&glow->gain)->keys[0].v0));
    // The project's ranges came back too, and the next save writes the same text.
    EXPECT_EQ(saveText(), text);
}

TEST_F(SequencerFile, UnknownIdsAreReportedAndSkipped)
{
    LogCapture log;
    // The console setting is saved and restored around the load, so the captured output holds only
    // the printed parameter list.
    const bool console = logConsoleEnabled();
    logSetConsole(false);  // only the parameter list goes to standard output
    testing::internal::CaptureStdout();
    // Component 123 matches nothing. Glow is found, but its element 255 names none of its
    // parameters, while 11 loads.
    const bool loaded = load(R"({"components": [{"uuid": 123},
        {"uuid": 1001, "cvars": [{"uuid": 255, "keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]},
                                 {"uuid": 11, "keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]}]})");
    const std::string printed = testing::internal::GetCapturedStdout();
    logSetConsole(console);
    ASSERT_TRUE(loaded) << log.dump();

    // Three lines, in order: the missing component, the missing parameter, then the summary of
    // what is kept.
    ASSERT_EQ(log.lines().size(), 3u) << log.dump();
    EXPECT_NE(log.lines()[0].find("\033[33m[SequencerManager::Load : "), std::string::npos);
    EXPECT_NE(log.lines()[0].find("\"No component with UUID 123 found\""), std::string::npos);
    // Parameter ids are logged in hex, so 255 shows as ff.
    EXPECT_NE(log.lines()[1].find("\"Variable with UUID <ff> not found\""), std::string::npos);
    // The track with keys is kept for the next save (the component without any has nothing to keep).
    EXPECT_NE(log.lines()[2].find(fmt::format("\"Kept from <{}> and written back at every save as read (frames "
                                              "within 32 bits, values as 32-bit floats, keys the timeline does "
                                              "not read left out): the keyframes of components not found: 0; of "
                                              "parameters not found: 1\"",
                                              dataJoinPath(kFile))),
              std::string::npos)
        << log.dump();
    // When a parameter is not found, the load prints its component's parameters, name and id, one
    // per line.
    EXPECT_EQ(printed, "<Gain> : 11\n<Color> : 0\n<Position> : 1311768467294899695\n");
    // Loading goes on after both.
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{1}));
}

TEST_F(SequencerFile, LoadingTheSameFileTwiceSetsTheSameKeys)
{
    buildGoldenState();
    saveText();
    ASSERT_TRUE(SequencerManager::Load(kFile));
    // The second load sets the same keys again rather than adding copies.
    ASSERT_TRUE(SequencerManager::Load(kFile));
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{0, 100, 250}));
    EXPECT_EQ(keyFrames(&glow->position), (std::vector<int32_t>{-10}));
}

// A malformed file stops the load before anything changes, says where it
// went wrong, and is kept beside itself before a later save replaces it.
TEST_F(SequencerFile, MalformedFilesChangeNothingAndAreKept)
{
    // A global object that is well formed on its own, used by cases whose error lies elsewhere.
    const std::string global = R"("global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4})";
    const std::string goodKey = R"({"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1})";
    struct Case {
        std::string text;
        std::string problem;
    };
    // Each problem text is the tail of the one red line. It is either the JSON parse error or a
    // JSON pointer to the field, saying what that field is not.
    const Case cases[] = {
        {"not json", "[json.exception.parse_error.101]"},
        {"", "[json.exception.parse_error.101]"},
        {R"({"global": {"frame_current": 1)", "[json.exception.parse_error.101]"},
        {"[1, 2]", "the top level is not an object"},
        {R"({"global": []})", "/global is not an object"},
        {R"({"global": {"frame_end": 2, "loop_start": 3, "loop_end": 4}})", "/global/frame_current is missing"},
        {R"({"global": {"frame_current": "12", "frame_end": 2, "loop_start": 3, "loop_end": 4}})",
         "/global/frame_current is not a 32-bit number"},
        {"{" + global + R"(, "notes": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "it nests deeper than 1000 levels"},
        {R"({"global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4, "view_frame_range": "1"}})",
         "/global/view_frame_range is not a number"},
        {R"({"global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4, "export_variables": 1}})",
         "/global/export_variables is not a boolean"},
        {R"({"global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4, "audio_track_name": 5}})",
         "/global/audio_track_name is not a string"},
        {"{" + global + R"(, "projects": {}})", "/projects is not an array"},
        {R"({"projects": [{"name": 7}]})", "/projects/0/name is not a string"},
        {R"({"projects": [3]})", "/projects/0 is not an object"},
        {R"({"projects": [{"name": "beta"}]})", "/projects/0/frame_start is missing"},
        {R"({"projects": [{"name": "beta", "ranges": [{"frame_start": 1}]}]})",
         "/projects/0/ranges/0/frame_end is missing"},
        {R"({"projects": [{"name": "beta", "ranges": [{"frame_start": 1, "frame_end": null}]}]})",
         "/projects/0/ranges/0/frame_end is not a 32-bit number"},
        {R"({"components": [{"uuid": "1001"}]})", "/components/0/uuid is not an unsigned integer"},
        {R"({"components": [{"uuid": -5}]})", "/components/0/uuid is not an unsigned integer"},
        {R"({"components": [{"uuid": 1001, "cvars": {}}]})", "/components/0/cvars is not an array"},
        {R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "active": "yes"}]}]})",
         "/components/0/cvars/0/active is not a boolean"},
        {R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [{"frame": 1, "v0": 1, "v1": [],
             "v2": 1, "v3": 1}]}]}]})",
         "/components/0/cvars/0/keyframes/0/v1 is not a number"},
        // Everything before the fault is well formed and would change the timeline.
        {"{" + global + R"(, "projects": [{"name": "beta", "ranges": []}],
          "components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [)" + goodKey + R"(]}]},
                         {"uuid": 1002, "cvars": [{"uuid": 11, "keyframes": [{"frame": 1, "v0": 1, "v1": 1, "v3": 1}]}]}]})",
         "/components/1/cvars/0/keyframes/0/v2 is missing"},
    };
    buildGoldenState();
    // The golden state, saved at a backup path so kFile is free to hold each malformed text.
    const std::string saved = saveText("projects/beta/backup/sequencer.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write(kFile, c.text);
        LogCapture log;
        EXPECT_FALSE(SequencerManager::Load(kFile));
        ASSERT_GE(log.lines().size(), 1u) << log.dump();
        EXPECT_NE(log.lines()[0].find("\033[31m[SequencerManager::Load : "), std::string::npos) << log.dump();
        EXPECT_NE(log.lines()[0].find("\"Timeline file <projects/beta/sequencer.json> not loaded: " + c.problem),
                  std::string::npos)
            << log.dump();

        // The timeline is as it was and still usable.
        EXPECT_EQ(saveText("projects/beta/backup/sequencer.json"), saved);
        // Beta's range 500 to 800 is the only one holding 600.
        EXPECT_EQ(GetActiveProjects(600), std::vector<Project*>{beta});

        // Nothing changed since: a save leaves the user's file as it is.
        EXPECT_TRUE(SequencerManager::Save(dataJoinPath(kFile)));
        EXPECT_EQ(dir.read(kFile), c.text);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + kFile + ".unreadable"));

        // An edit made after the failed load is saved; the file is kept beside it.
        heldFilesRecordUnchanged([] { SequencerManager::Save(dataJoinPath(kFile)); });
        // After an edit the save writes the timeline and moves the malformed text beside it, under
        // the .unreadable suffix.
        globalSequence->frame_current += 1;
        EXPECT_TRUE(SequencerManager::Save(dataJoinPath(kFile)));
        // Restored, so the backup save matches the saved text again for the next case.
        globalSequence->frame_current -= 1;
        EXPECT_NE(dir.read(kFile), saved);
        EXPECT_EQ(dir.read(std::string(kFile) + ".unreadable"), c.text);
        EXPECT_EQ(saveText("projects/beta/backup/sequencer.json"), saved);
        // The side file and the held record are cleared so the next case starts the same way.
        std::filesystem::remove(dir.path() + kFile + ".unreadable");
        heldFilesClear();
    }
}

TEST_F(SequencerFile, AMissingFileChangesNothingAndIsWrittenLater)
{
    buildGoldenState();
    LogCapture log;
    // The missing file is logged and the timeline keeps its values.
    EXPECT_FALSE(SequencerManager::Load("projects/beta/none.json"));
    EXPECT_TRUE(log.contains("LoadFile: Failed to find a file: ")) << log.dump();
    EXPECT_EQ(globalSequence->frame_current, 1234);

    // With no global sequence at all, the load still makes one with the default length, 300, and a
    // save then writes the file that was missing.
    delete globalSequence;
    globalSequence = nullptr;
    EXPECT_FALSE(SequencerManager::Load("projects/beta/none.json"));
    EXPECT_NE(globalSequence, nullptr) << "the timeline is made all the same";
    EXPECT_EQ(globalSequence->frame_end, 300);
    EXPECT_NE(saveText("projects/beta/none.json").find("\"frame_end\": 300"), std::string::npos);
}

TEST_F(SequencerFile, TheMusicFileStaysInsideTheAssetsFolder)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // A path whose ".." stays inside the assets folder is accepted as written; one that leaves it,
    // or is absolute, is refused.
    const Case cases[] = {
        {"music/track.ogg", true},
        {"music/../track.ogg", true},
        {"../outside.ogg", false},
        {"music/../../outside.ogg", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        audio_track_name = "before.ogg";
        LogCapture log;
        std::string text = std::string(R"({"global": {"frame_current": 0, "frame_end": 300, "loop_start": 0,)") +
                           R"( "loop_end": 0, "audio_track_name": ")" + c.name + R"("}})";
        // A refused name does not fail the load; it leaves the music name empty and logs the
        // refusal.
        EXPECT_TRUE(load(text)) << c.name;
        EXPECT_EQ(audio_track_name, c.accepted ? c.name : "") << c.name;
        EXPECT_EQ(log.contains(std::string("Refusing path outside the assets folder: <") + c.name + ">"),
                  !c.accepted)
            << log.dump();
    }
}

TEST_F(SequencerFile, AFailedWriteIsReported)
{
    LogCapture log;
    // The folder does not exist and is not made here, so the write fails, Save returns false and a
    // red line names the path.
    EXPECT_FALSE(SequencerManager::Save(dataJoinPath("projects/missing-folder/sequencer.json")));
    EXPECT_TRUE(log.contains("\033[31m")) << log.dump();
    EXPECT_TRUE(log.contains("projects/missing-folder/sequencer.json")) << log.dump();
}

// Keys of a component the project does not have (its type unknown to this
// build, its graph not read) and of a parameter its component does not have
// are never lost: the next save writes them back as read, with the
// component's own tracks, and a project that has them again gets them back.
TEST_F(SequencerFile, KeysWhoseComponentOrParameterIsNotFoundAreWrittenBackAsRead)
{
    // The element exactly as the program writes it: all three flags present and only the keys its
    // tables name.
    const nlohmann::json missing = nlohmann::json::parse(R"({"uuid": 777, "cvars": [{"uuid": 5, "active": false,
        "interpolated": false, "linear": true, "keyframes": [{"frame": 30, "v0": 0.5, "v1": 0, "v2": 0, "v3": 1},
                                                            {"frame": 60, "v0": 0.75, "v1": 0, "v2": 0, "v3": 1}]}]})");
    const nlohmann::json strayTrack = nlohmann::json::parse(
        R"({"uuid": 99, "keyframes": [{"frame": 7, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]})");
    // Kept in the form the program writes: the flags' defaults are written,
    // keys the file's tables do not name are not.
    nlohmann::json missingAsRead = missing;
    // Keys the program does not read, which the next save leaves out.
    missingAsRead["notes"] = "from another build";
    missingAsRead["cvars"][0]["keyframes"][1]["ease"] = 2;
    nlohmann::json strayWritten = strayTrack;
    // The stray track as a save writes it, with each flag's default filled in.
    strayWritten.update({{"active", true}, {"interpolated", true}, {"linear", false}});
    // The file has component 777, which is not found; glow with an unknown parameter 99 next to
    // gain; and 888, which has no cvars.
    nlohmann::json file = {{"components",
                            {missingAsRead,
                             {{"uuid", 1001},
                              {"cvars",
                               {strayTrack, nlohmann::json::parse(R"({"uuid": 11, "keyframes": [{"frame": 3, "v0": 1,
                                    "v1": 0, "v2": 0, "v3": 0}]})")}}},
                             {{"uuid", 888}}}}};
    LogCapture log;
    ASSERT_TRUE(load(file.dump()));
    EXPECT_TRUE(log.contains("\"No component with UUID 777 found\"")) << log.dump();
    // 99 is logged in hex, as 63.
    EXPECT_TRUE(log.contains("\"Variable with UUID <63> not found\"")) << log.dump();
    EXPECT_TRUE(log.contains("left out): the keyframes of components not found: 1; of parameters not found: 1\""))
        << log.dump();
    EXPECT_EQ(keyFrames(&glow->gain), (std::vector<int32_t>{3}));

    // Saved twice: at exit and in a backup alike.
    for (int save = 0; save < 2; ++save) {
        const nlohmann::json saved = nlohmann::json::parse(saveText());
        const nlohmann::json& components = saved["components"];
        // The component without keys has nothing to keep.
        ASSERT_EQ(components.size(), 3u) << saved.dump();
        EXPECT_EQ(components[0]["uuid"], 1001);
        ASSERT_EQ(components[0]["cvars"].size(), 2u) << saved.dump();
        EXPECT_EQ(components[0]["cvars"][0]["uuid"], 11);
        // The stray track stays under glow, after its gain.
        EXPECT_EQ(components[0]["cvars"][1], strayWritten);
        EXPECT_EQ(components[1], (nlohmann::json{{"uuid", 1002}}));
        EXPECT_EQ(components[2], missing);
        resetState();
        ASSERT_TRUE(SequencerManager::Load(kFile));
    }

    // The component is back (its graph was mended): its keys and flags are too,
    // and it is written once, in the project's order.
    KeyedComponent* back = addComponent(beta, "back");
    // The new component takes the ids the file uses, so the next load finds it.
    back->uuid = 777;
    back->gain.uuid = 5;
    MakeProjectCurrent(beta);
    resetState();
    ASSERT_TRUE(SequencerManager::Load(kFile));
    EXPECT_EQ(keyFrames(&back->gain), (std::vector<int32_t>{30, 60}));
    const KeyframeTrack* track = FindKeyframeTrack(&back->gain);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->active, 0);
    EXPECT_EQ(track->linear, 1);
    const nlohmann::json saved = nlohmann::json::parse(saveText());
    // Still three components: 777 is now third in beta's component order and is written once, from
    // its own track.
    ASSERT_EQ(saved["components"].size(), 3u) << saved.dump();
    EXPECT_EQ(saved["components"][2]["uuid"], 777);
    EXPECT_EQ(saved["components"][2]["cvars"][0]["keyframes"], missing["cvars"][0]["keyframes"]);
}

// Keys the file's tables do not name are not read, and the next save writes
// only what the timeline holds, also for a component kept as read; nothing
// is kept beside the file.
TEST_F(SequencerFile, KeysTheTimelineDoesNotReadAreDroppedAtTheNextSave)
{
    const std::string key = R"({"frame": 1, "v0": 1, "v1": 1, "v2": 1, "v3": 1})";
    struct Case {
        std::string text;
        const char* unread;  // the key, as it would be written
    };
    const Case cases[] = {
        {R"({"global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4}, "comment": "cut"})",
         "comment"},
        {R"({"global": {"frame_current": 1, "frame_end": 2, "loop_start": 3, "loop_end": 4, "tempo": 120}})",
         "tempo"},
        {R"({"projects": [{"name": "alpha", "colour": "x"}]})", "colour"},
        {R"({"projects": [{"name": "beta", "ranges": [{"frame_start": 1, "frame_end": 2, "label": "x"}]}]})",
         "label"},
        {R"({"components": [{"uuid": 1001, "folded": true}]})", "folded"},
        {R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "colour": "x", "keyframes": [)" + key + "]}]}]}",
         "colour"},
        {R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [{"frame": 1,
             "v0": 1, "v1": 1, "v2": 1, "v3": 1, "ease": 2}]}]}]})",
         "ease"},
        {R"({"components": [{"uuid": 5, "folded": true, "cvars": [{"uuid": 11, "keyframes": [)" + key + "]}]}]}",
         "folded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resetState();
        LogCapture log;
        testing::internal::CaptureStdout();
        const bool loaded = load(c.text);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << log.dump();
        const std::string saved = saveText();
        // The unread key must not appear, quoted, anywhere in the save.
        EXPECT_EQ(saved.find(fmt::format("\"{}\"", c.unread)), std::string::npos) << saved;
        // Beta's folder holds one entry, the file itself; nothing is kept beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "projects/beta"),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_FALSE(log.contains("holds keys")) << log.dump();
    }
}

// Keys in any order load alike; a later key at a frame replaces an earlier
// one, and keys already there stay unless the file has one at their frame.
TEST_F(SequencerFile, KeysLoadInFrameOrderWhateverTheirOrderInTheFile)
{
    // Keys at 5 and 20 exist before the load.
    SetKeyframeValue(&glow->gain, 5, {50.0f, 0.0f, 0.0f, 0.0f});
    SetKeyframeValue(&glow->gain, 20, {20.0f, 0.0f, 0.0f, 0.0f});
    std::string keys;
    // Traced: frame 30 gets 1 and then 6, and 20 gets 2 and then 4, replacing the earlier 20. 10
    // gets 3 and 0 gets 5, while 5, absent from the file, keeps 50.
    for (auto [frame, value] : std::vector<std::pair<int, int>>{{30, 1}, {20, 2}, {10, 3}, {20, 4}, {0, 5}, {30, 6}})
        keys += fmt::format(R"({}{{"frame": {}, "v0": {}, "v1": 0, "v2": 0, "v3": 0}})", keys.empty() ? "" : ", ",
                            frame, value);
    ASSERT_TRUE(load(R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [)" + keys + "]}]}]}"));
    const KeyframeTrack* track = FindKeyframeTrack(&glow->gain);
    ASSERT_NE(track, nullptr);
    std::vector<std::pair<int32_t, float>> loaded;
    for (const Keyframe& key : track->keys)
        loaded.emplace_back(key.frame, key.v0);
    const std::vector<std::pair<int32_t, float>> expected = {{0, 5.0f}, {5, 50.0f}, {10, 3.0f}, {20, 4.0f},
                                                             {30, 6.0f}};
    EXPECT_EQ(loaded, expected);
}

// A quit request while a long file is read ends the reading: nothing of the
// file is taken and the project is reported as not loaded.
TEST_F(SequencerFile, AQuitRequestEndsTheReadingOfALongFileWithNothingChanged)
{
    std::string keys;
    // 70000 keys in descending frame order, enough that the load checks the hook while reading.
    for (int frame = 70000; frame > 0; --frame)
        keys += fmt::format(R"({}{{"frame": {}, "v0": 1, "v1": 0, "v2": 0, "v3": 0}})", keys.empty() ? "" : ", ",
                            frame);
    const std::string text = R"({"global": {"frame_current": 9, "frame_end": 2, "loop_start": 3, "loop_end": 4},
        "components": [{"uuid": 1001, "cvars": [{"uuid": 11, "keyframes": [)" + keys + "]}]}]}";
    // Static, so the captureless lambdas below can count calls without capturing anything.
    static int asked = 0;
    asked = 0;
    const SequencerLoadStopQuery saved = SequencerLoadStop;
    // Returns true on its first call, so the load stops at its first check.
    SequencerLoadStop = [] { return ++asked >= 1; };
    LogCapture log;
    EXPECT_FALSE(load(text));
    SequencerLoadStop = saved;
    EXPECT_TRUE(SequencerManager::LoadStopped());
    EXPECT_EQ(asked, 1);
    // frame_current is still 0 even though global comes first in the file: nothing of the file is
    // taken.
    EXPECT_EQ(globalSequence->frame_current, 0);
    EXPECT_EQ(FindKeyframeTrack(&glow->gain), nullptr);
    EXPECT_TRUE(log.contains(fmt::format("\"Closing during loading: <{}> not read\"", kFile))) << log.dump();
    // A stopped load does not hold the file as a malformed one is held.
    EXPECT_FALSE(heldFileIsHeld(dataJoinPath(kFile)));

    // Without a quit request the whole file loads.
    SequencerLoadStop = [] { return false; };
    EXPECT_TRUE(load(text));
    SequencerLoadStop = saved;
    EXPECT_FALSE(SequencerManager::LoadStopped());
    EXPECT_EQ(FindKeyframeTrack(&glow->gain)->keys.size(), 70000u);
    EXPECT_EQ(FindKeyframeTrack(&glow->gain)->keys.front().frame, 1);
}
