#include "app/audio.h"

#include "silent_wav.h"
#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Audio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No sound device on CI machines: SDL's dummy driver plays in real time.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_NE(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
        BASS_Start();
    }

    double seconds(uint32_t stream) { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE)); }

    TempDir dir;
};

// The device as the test drives it: a clock that moves only when told, and
// the device's callback run by hand for each block of 1024 frames, when the
// device would ask for it.
class AudioByHand : public Audio {
protected:
    static constexpr int kBlockBytes = 1024 * 4;
    static constexpr double kBlockSeconds = 1024.0 / 44100.0;
    static inline Clock::time_point now_;

    static Clock::time_point now() { return now_; }
    static Clock::duration span(double seconds)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void SetUp() override
    {
        now_ = Clock::time_point() + std::chrono::hours(1);
        nextCallback = now_;
        audioDriveByHand(&AudioByHand::now);
    }
    void TearDown() override { audioDriveByHand(nullptr); }

    void callback()
    {
        std::vector<uint8_t> block(kBlockBytes);
        audioMixOnce(block.data(), kBlockBytes);
        ++callbacks;
    }

    // The clock moves on by `seconds`, with the callbacks that fall due.
    void run(double seconds)
    {
        const Clock::time_point end = now_ + span(seconds);
        while (nextCallback <= end) {
            now_ = nextCallback;
            callback();
            nextCallback += span(kBlockSeconds);
        }
        now_ = end;
    }

    Clock::time_point nextCallback;
    int callbacks = 0;
};

// One block: a position can differ by that much depending on where in the
// device's cycle playing starts.
constexpr double kOneBlock = 1024.0 / 44100.0;

}  // namespace

TEST_F(AudioByHand, PlayPauseSeekAndPositionInSeconds)
{
    std::string path = dir.write("music.wav", silentWav(3.0));
    uint32_t stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    EXPECT_DOUBLE_EQ(seconds(stream), 0.0);

    BASS_ChannelPlay(stream, false);
    run(0.3);
    EXPECT_NEAR(seconds(stream), 0.3, kOneBlock);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);

    BASS_ChannelPause(stream);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PAUSED);
    double paused = seconds(stream);
    run(0.15);
    EXPECT_DOUBLE_EQ(seconds(stream), paused);

    BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 2.0), BASS_POS_BYTE);
    EXPECT_NEAR(seconds(stream), 2.0, 1e-4);
    BASS_ChannelPlay(stream, false);
    run(0.2);
    EXPECT_NEAR(seconds(stream), 2.2, kOneBlock);

    // Playback stops at the end of the stream.
    run(1.1);
    EXPECT_NEAR(seconds(stream), 3.0, 1e-3);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);

    BASS_ChannelPlay(stream, true);
    run(0.1);
    EXPECT_NEAR(seconds(stream), 0.1, kOneBlock);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    BASS_ChannelPause(stream);
}

// Polled every millisecond, the position moves with the clock: no steps of a
// callback's 23 ms, never backwards, and never ahead of the time since playing
// began nor of the blocks handed to the device, also when callbacks come a few
// milliseconds late (a device's thread asks when a block is due, or later).
TEST_F(AudioByHand, PositionFollowsTheClockWithoutStepsAndNeverRunsAhead)
{
    std::string path = dir.write("music.wav", silentWav(2.0));
    uint32_t stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    const Clock::time_point start = now_;
    BASS_ChannelPlay(stream, false);
    // Milliseconds each callback comes after its due time.
    const double jitter[] = {0.0, 0.0, 5.0, 0.0, 3.0, 2.0, 0.0, 7.0, 4.0, 0.0, 1.0};
    int block = 0;
    Clock::time_point dueAt = start;
    double previous = 0.0;
    Clock::time_point previousAt = start;
    int steps = 0;
    int samples = 0;
    for (int ms = 0; ms < 300; ++ms) {
        const Clock::time_point at = start + std::chrono::milliseconds(ms);
        // Every callback due by now, each at its own time.
        while (dueAt + span(jitter[block % 11] * 1e-3) <= at) {
            now_ = dueAt + span(jitter[block % 11] * 1e-3);
            callback();
            ++block;
            dueAt = start + span(block * kBlockSeconds);
        }
        now_ = at;
        const double position = seconds(stream);
        const double sinceStart = std::chrono::duration<double>(at - start).count();
        const double sincePrevious = std::chrono::duration<double>(at - previousAt).count();
        ASSERT_GE(position, previous) << "went backwards at " << sinceStart;
        ASSERT_LE(position, sinceStart + 1e-4) << "ahead of what can have been heard at " << sinceStart;
        ASSERT_LE(position, block * kBlockSeconds + 1e-4) << "ahead of the blocks handed to the device";
        // A jump well beyond the time that passed is a callback's step.
        if (position - previous > sincePrevious + 0.008)
            ++steps;
        previous = position;
        previousAt = at;
        ++samples;
    }
    BASS_ChannelPause(stream);
    EXPECT_EQ(steps, 0) << "of " << samples << " samples";
    EXPECT_NEAR(previous, 0.3, 0.006);
    // Paused: what was last heard stays, while the device goes on asking.
    const double paused = seconds(stream);
    EXPECT_GE(paused, previous);
    nextCallback = std::max(dueAt, now_);
    run(0.06);
    EXPECT_GT(callbacks, block);
    EXPECT_EQ(seconds(stream), paused);
    // Played on, it starts from there.
    BASS_ChannelPlay(stream, false);
    run(0.1);
    EXPECT_GE(seconds(stream), paused);
    EXPECT_NEAR(seconds(stream), paused + 0.1, kOneBlock);
}

// Streams are opened while the audio thread mixes the playing ones.
TEST_F(Audio, OpeningStreamsWhileOneIsPlaying)
{
    std::string path = dir.write("music.wav", silentWav(1.0));
    uint32_t playing = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(playing, 0u);
    BASS_ChannelPlay(playing, true);
    std::string small = dir.write("small.wav", silentWav(0.05));
    for (int i = 0; i < 40; ++i) {
        uint32_t more = BASS_StreamCreateFile(false, small.c_str(), 0, 0, BASS_STREAM_PRESCAN);
        ASSERT_NE(more, 0u);
        BASS_ChannelPlay(more, false);
    }
    // The device's own thread plays on: wait for it, however busy the machine.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (seconds(playing) <= 0.02 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(seconds(playing), 0.02);
    BASS_ChannelPause(playing);
}

TEST_F(Audio, SecondsAndBytesConvertBothWays)
{
    std::string path = dir.write("music.wav", silentWav(1.0));
    uint32_t stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    uint64_t bytes = BASS_ChannelSeconds2Bytes(stream, 1.5);
    EXPECT_EQ(bytes % 4, 0u);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, bytes), 1.5, 1e-4);
    // Seeking past the end stops at the end.
    BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE);
    EXPECT_NEAR(seconds(stream), 1.0, 1e-4);
}

// A file that cannot be opened gives handle 0 and a log line with the reason
// the one who named it understands; a pipe is not waited on.
TEST_F(Audio, AFileThatCannotBeOpenedGivesHandleZeroAndSaysWhy)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    dir.write("locked.wav", silentWav(0.1));
    std::filesystem::permissions(dir.path() + "locked.wav", std::filesystem::perms::none);
    std::filesystem::create_directories(dir.path() + "folder.wav");
    ASSERT_EQ(mkfifo((dir.path() + "pipe.wav").c_str(), 0600), 0);
    dir.write("broken.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16));
    const bool root = geteuid() == 0;  // root reads a file without permissions
    struct Case {
        const char* name;
        const char* reason;  // null: the decoder's own
    };
    const Case cases[] = {
        {"none.ogg", "No such file or directory"},
        {"missing/track.ogg", "No such file or directory"},
        {"locked.wav", "Permission denied"},
        {"folder.wav", "Is a directory"},
        {"pipe.wav", "it is not a regular file"},
        {"broken.wav", nullptr},
    };
    for (const Case& c : cases) {
        if (root && std::string(c.name) == "locked.wav")
            continue;
        const std::string path = dir.path() + c.name;
        LogCapture log;
        EXPECT_EQ(BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN), 0u) << c.name;
        const std::string line = "Failed to open music <" + path + ">: ";
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].rfind("\033[31m[", 0), 0u) << log.dump();
        EXPECT_NE(log.lines()[0].find("\"" + line + (c.reason ? std::string(c.reason) + "\"" : "")), std::string::npos)
            << log.dump();
        EXPECT_EQ(log.count("NULL src"), 0) << log.dump();
    }
    // Unknown handles are refused without touching anything.
    EXPECT_EQ(BASS_ChannelPlay(999, false), 0);
    EXPECT_EQ(BASS_ChannelGetPosition(0, BASS_POS_BYTE), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(0), BASS_ACTIVE_STOPPED);
}
