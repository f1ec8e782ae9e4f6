#include "app/compositor.h"

#include "app/audio.h"
#include "app/backup.h"
#include "app/shutdown.h"
#include "app/sequence.h"
#include "engine/api/framebuffer.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "command_line.h"
#include "frame_recorder.h"
#include "silent_wav.h"
#include "timeline_fixtures.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hears what a storage is told, in order.
class Listener : public ResourceModifiedListener {
public:
    void OnResourceModified(ResourceHead* record) override { names.push_back(record->name); }
    std::vector<std::string> names;
};

// What the project's Resource Manager lists of the compositor's records.
std::vector<std::string> layerNames(const Project* project)
{
    std::vector<std::string> names;
    for (const auto& [name, record] : project->resources->records) {
        if (name.rfind("layer/", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The device's clock, which the music tests move by hand.
std::chrono::steady_clock::time_point deviceNow = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

// Plays the file through SDL's silent driver on the hand-held device clock,
// the frame time taken from the music.
void playMusicByHand(const std::string& path, uint32_t rate)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_NE(BASS_Init(-1, rate, 0, nullptr, nullptr), 0);
    audioDriveByHand([] { return deviceNow; });
    musicStream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(musicStream, 0u);
    BASS_ChannelPlay(musicStream, false);
    syncToAudio = true;
}

void stopMusicByHand()
{
    syncToAudio = false;
    musicStream = 0;
    audioDriveByHand(nullptr);
}

class Compositor : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        GFXAPI::fbCurrent = nullptr;
        saved = ProjectList;
        a = CreateProject("A");
        b = CreateProject("B");
        ProjectList = {a, b};
        Sequence* sequence = EnsureGlobalSequence();
        sequence->FindOrAddProjectItem(a).ranges = {{0, 100}};
        sequence->FindOrAddProjectItem(b).ranges = {{50, 300}};
        sequence->export_time_to_global = 1;
        a->resources->modifiedListeners.push_back(&heardByA);
        b->resources->modifiedListeners.push_back(&heardByB);
    }
    void TearDown() override
    {
        deleteComponents({a, b});
        ProjectList = saved;
        editFrame = 0;
        GLTest::TearDown();
    }

    std::vector<Project*> saved;
    Project* a = nullptr;
    Project* b = nullptr;
    Listener heardByA;
    Listener heardByB;
};

}  // namespace

TEST(Timestep, DeltaIsZeroOnTheFirstFrameAndWhenTimeGoesBack)
{
    ResetFrameTime();
    struct Case {
        float time;
        float delta;
    };
    const Case cases[] = {{5.0f, 0.0f}, {5.5f, 0.5f}, {3.0f, 0.0f}, {3.25f, 0.25f}, {3.25f, 0.0f}};
    for (const Case& c : cases) {
        const Timestep step = NextTimestep(c.time);
        EXPECT_EQ(step.time, c.time);
        EXPECT_FLOAT_EQ(step.delta, c.delta) << c.time;
        EXPECT_EQ(step.flag, 0);
    }
}

// At 60 frames per second every editor frame scans for changed files; at 250
// a frame closer than 10 ms to the last scan skips it.
TEST(HotReload, TheScanRunsWhenMoreThan10msPassedSinceTheLast)
{
    struct Case {
        const char* rate;
        std::vector<double> frames;  // seconds
        std::vector<bool> scans;
    };
    const Case cases[] = {
        {"60 fps", {5.0, 5.0 + 1.0 / 60.0, 5.0 + 2.0 / 60.0, 5.0 + 3.0 / 60.0}, {true, true, true, true}},
        {"250 fps", {5.0, 5.004, 5.008, 5.012, 5.016, 5.020, 5.024}, {true, false, false, true, false, false, true}},
        {"10 ms is not more than 10 ms", {0.0, 0.01, 0.0101}, {true, false, true}},
    };
    for (const Case& c : cases) {
        double lastScan = -1.0;
        std::vector<bool> scans;
        for (double now : c.frames)
            scans.push_back(HotReloadScanDue(now, &lastScan));
        EXPECT_EQ(scans, c.scans) << c.rate;
    }
}

// Both render, the earlier first, although nothing reads the earlier layer
// and only the later one is shown.
TEST_F(Compositor, TwoActiveProjectsLendTheEarlierLayerToTheLater)
{
    std::vector<RecordedFrame> rendered;
    a->components->push_back(new FrameRecorder(rendered));
    b->components->push_back(new FrameRecorder(rendered));
    const uint32_t frames = FrameCounter;
    CompositeProjectLayers({}, 0.75f);  // frame 75: both active

    EXPECT_EQ(FrameCounter, frames + 1);
    EXPECT_EQ(rendered, (std::vector<RecordedFrame>{{"A", 0.75f}, {"B", 0.75f}}));
    EXPECT_EQ(heardByB.names, (std::vector<std::string>{"layer/A", "layer/A/color", "layer/A/depth"}));
    EXPECT_TRUE(heardByA.names.empty());
    ASSERT_GE(LayerGBufferSets().size(), 2u);
    EXPECT_EQ(a->gbuffers, LayerGBufferSets()[0]);
    EXPECT_EQ(b->gbuffers, LayerGBufferSets()[1]);
    EXPECT_EQ(currentGBufferSet, b->gbuffers);
    EXPECT_EQ(CurrentProject, b);

    const LayerRecords* layer = FindLayerRecords(a);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->buffer->hidden);
    EXPECT_EQ(layer->color->kind, PinType::Texture);
    // A has no visible image buffer: its layer has no colour, but its depth.
    EXPECT_EQ(layer->depth->object, a->gbuffers->depth[a->gbuffers->parity & 1]);
    EXPECT_EQ(layer->buffer->activeCamera, layer->buffer->camera);
    // The last project's layer is not updated.
    ASSERT_NE(FindLayerRecords(b), nullptr);
    EXPECT_EQ(FindLayerRecords(b)->depth->object, nullptr);
    EXPECT_EQ(FindLayerRecords(b)->buffer->activeCamera, nullptr);
    // Between frames the later project still lists what it was lent, until
    // it renders again: not when only the earlier one renders.
    const std::vector<std::string> lent = {"layer/A", "layer/A/color", "layer/A/depth"};
    EXPECT_EQ(layerNames(b), lent);
    EXPECT_TRUE(layerNames(a).empty());
    CompositeProjectLayers({}, 0.3f);  // frame 30: A alone
    EXPECT_EQ(layerNames(b), lent);
    EXPECT_TRUE(layerNames(a).empty());
    CompositeProjectLayers({}, 2.5f);  // frame 250: B alone
    EXPECT_TRUE(layerNames(b).empty());
}

TEST_F(Compositor, ActiveProjectsFollowTheTimeOrTheEditingFrame)
{
    struct Case {
        uint8_t exportTime;
        int32_t editingFrame;
        float time;
        bool aRenders;
        bool bRenders;
    };
    const Case cases[] = {
        {1, 0, 2.5f, false, true},   // frame 250: B alone
        {1, 0, 0.3f, true, false},   // frame 30: A alone
        {0, 30, 2.5f, true, false},  // the editor's frame wins over the time
        {0, 250, 0.3f, false, true},
        {1, 0, 5.0f, true, false},   // nothing active: the first project alone
    };
    for (const Case& c : cases) {
        globalSequence->export_time_to_global = c.exportTime;
        editFrame = c.editingFrame;
        heardByA.names.clear();
        heardByB.names.clear();
        CompositeProjectLayers({}, c.time);
        EXPECT_EQ(a->gbuffers != nullptr, c.aRenders) << c.time;
        EXPECT_EQ(b->gbuffers != nullptr, c.bRenders) << c.time;
        // One active project lends nothing.
        EXPECT_TRUE(heardByA.names.empty());
        EXPECT_TRUE(heardByB.names.empty());
        EXPECT_EQ((a->gbuffers ? a->gbuffers : b->gbuffers), LayerGBufferSets()[0]);
    }
    // Alone, a project publishes no layer.
    for (const Project* project : {a, b})
        EXPECT_EQ(FindLayerRecords(project)->depth->object, nullptr) << project->name;
}

// In the editor with "Export Time To Global" off, the editing frame chooses
// the projects while the keyframes follow the time.
TEST_F(Compositor, KeyframesFollowTheTimeWhileTheEditingFrameChoosesTheProjects)
{
    auto* keyed = new KeyedComponent("keyed");
    SetKeyframeValue(&keyed->gain, 0, {0.0f, 0.0f, 0.0f, 0.0f});
    SetKeyframeValue(&keyed->gain, 300, {3.0f, 0.0f, 0.0f, 0.0f});
    GetOrCreateKeyframeTrack(&keyed->gain).linear = 1;
    std::vector<RecordedFrame> rendered;
    a->components->push_back(keyed);
    a->components->push_back(new FrameRecorder(rendered, [keyed] { return keyed->gain.value[0]; }));
    b->components->push_back(new FrameRecorder(rendered, [keyed] { return keyed->gain.value[0]; }));
    const bool savedExport = export_variables;
    export_variables = true;
    globalSequence->export_time_to_global = 0;
    editFrame = 30;  // A alone; the time's frame 250 is B's alone

    CompositeProjectLayers({}, 2.5f);
    export_variables = savedExport;
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ(rendered[0].project, "A");
    EXPECT_FLOAT_EQ(rendered[0].probe, 2.5f) << "the keys at frame 250, not at the editing frame 30";
}

// Only the editor's frames take the timed backups.
TEST_F(Compositor, OnlyTheEditorsFramesTakeBackups)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::vector<ShutdownCallback> callbacks = ShutdownCallbacks;
    ShutdownCallbacks.clear();
    ProjectBackupManager::SetClock({[] { return 200.0f; }, [] { return std::string("202405011200"); }});
    struct Case {
        std::vector<std::string> args;
        int backups;
    };
    const Case cases[] = {{{"demotool"}, 0}, {{"demotool", "-ui"}, 1}};
    for (const Case& c : cases) {
        ProjectBackupManager::Reset();
        CommandLine line(c.args);
        LogCapture log;
        OnFrame();
        EXPECT_EQ(log.count("\"Creating projects backup...202405011200\""), c.backups) << c.args.size();
        EXPECT_EQ(std::filesystem::exists(dir.path() + "projects/A/backup_202405011200"), c.backups == 1);
    }
    ProjectBackupManager::SetClock(ProjectBackupManager::SystemClock());
    ProjectBackupManager::Reset();
    ShutdownCallbacks = callbacks;
}

// A player run ends once its time passes 310 s and not before, here with the
// time taken from the music: a stream whose position the test sets, with the
// device's clock held by the test.
TEST_F(Compositor, APlayerEndsOnceTheMusicPasses310Seconds)
{
    // The end is the process's exit; the child process runs this test afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint32_t kRate = 8000;
    std::string wav = silentWav(312.0, kRate);
    TempDir dir;
    const std::string path = dir.write("track.wav", wav);
    wav.clear();

    ASSERT_NO_FATAL_FAILURE(playMusicByHand(path, kRate));
    const std::vector<Project*> projects = ProjectList;
    ProjectList = {a};

    auto seek = [](double seconds) {
        BASS_ChannelSetPosition(musicStream, BASS_ChannelSeconds2Bytes(musicStream, seconds), BASS_POS_BYTE);
    };
    seek(309.95);
    EXPECT_NEAR(FrameTime(), 309.95f, 0.001f);
    // Ends with 0 at the third frame only, after its notes that the first
    // two returned: 310 s itself still plays.
    EXPECT_EXIT(
        {
            OnFrame();
            std::fputs("still playing at 309.95 s\n", stderr);
            seek(310.0);
            if (FrameTime() != 310.0f)
                std::exit(4);
            OnFrame();
            std::fputs("still playing at 310 s\n", stderr);
            seek(310.05);
            OnFrame();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "still playing at 309.95 s\nstill playing at 310 s\n");

    ProjectList = projects;
    stopMusicByHand();
}

// Music shorter than the demo: once it has played to its end, the player's
// time goes on from there with the program clock, and a line says so once.
TEST_F(Compositor, APlayerWhoseMusicEndedGoesOnWithTheClock)
{
    constexpr uint32_t kRate = 8000;
    TempDir dir;
    const std::string path = dir.write("short.wav", silentWav(2.0, kRate));
    ASSERT_NO_FATAL_FAILURE(playMusicByHand(path, kRate));
    const std::string savedName = audio_track_name;
    audio_track_name = "music/short.wav";
    ResetFrameTime();

    // The device plays the track out, block by block.
    std::vector<uint8_t> block(4096);
    while (BASS_ChannelIsActive(musicStream) == BASS_ACTIVE_PLAYING) {
        deviceNow += std::chrono::milliseconds(200);
        audioMixOnce(block.data(), int(block.size()));
    }
    deviceNow += std::chrono::seconds(1);
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(FrameTime(), 2.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const float later = FrameTime();
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_GT(later, 2.0f);
    const std::string line =
        "The music <music/short.wav> ended at 2.00 s, before the end of the demo at 310 s: the time goes on without it";
    EXPECT_EQ(log.count(line), 1) << log.dump();
    EXPECT_EQ(standardError, "demotool: " + line + "\n");

    ResetFrameTime();
    audio_track_name = savedName;
    stopMusicByHand();
}
