#include "app/audio.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A 16-bit stereo PCM WAV file of the given length, all silence.
std::string silentWav(double seconds, uint32_t rate = 44100)
{
    uint32_t frames = uint32_t(seconds * rate);
    uint32_t dataSize = frames * 4;
    std::string wav;
    auto put32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    put32(36 + dataSize);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    wav += "data";
    put32(dataSize);
    wav.append(dataSize, '\0');
    return wav;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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

constexpr double kTolerance = 0.06;

}  // namespace

TEST_F(Audio, PlayPauseSeekAndPositionInSeconds)
{
    std::string path = dir.write("music.wav", silentWav(3.0));
    uint32_t stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    EXPECT_DOUBLE_EQ(seconds(stream), 0.0);

    BASS_ChannelPlay(stream, false);
    sleepMs(300);
    EXPECT_NEAR(seconds(stream), 0.3, kTolerance);

    BASS_ChannelPause(stream);
    double paused = seconds(stream);
    sleepMs(150);
    EXPECT_DOUBLE_EQ(seconds(stream), paused);

    BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 2.0), BASS_POS_BYTE);
    EXPECT_NEAR(seconds(stream), 2.0, 1e-4);
    BASS_ChannelPlay(stream, false);
    sleepMs(200);
    EXPECT_NEAR(seconds(stream), 2.2, kTolerance);

    // Playback stops at the end of the stream.
    sleepMs(1100);
    EXPECT_NEAR(seconds(stream), 3.0, 1e-3);

    BASS_ChannelPlay(stream, true);
    sleepMs(100);
    EXPECT_NEAR(seconds(stream), 0.1, kTolerance);
    BASS_ChannelPause(stream);
}

// Polled often, the position moves with the clock: no steps of a callback's
// 23 ms, never backwards, and never ahead of the time since playing began.
TEST_F(Audio, PositionFollowsTheClockWithoutStepsAndNeverRunsAhead)
{
    std::string path = dir.write("music.wav", silentWav(2.0));
    uint32_t stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    BASS_ChannelPlay(stream, false);
    double previous = 0.0;
    Clock::time_point previousAt = start;
    int steps = 0;
    int samples = 0;
    while (Clock::now() - start < std::chrono::milliseconds(300)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double position = seconds(stream);
        const Clock::time_point at = Clock::now();
        const double sinceStart = std::chrono::duration<double>(at - start).count();
        const double sincePrevious = std::chrono::duration<double>(at - previousAt).count();
        ASSERT_GE(position, previous) << "went backwards at " << sinceStart;
        ASSERT_LE(position, sinceStart + 0.002) << "ahead of what can have been heard";
        // A jump well beyond the time that passed is a callback's step.
        if (position - previous > sincePrevious + 0.008)
            ++steps;
        previous = position;
        previousAt = at;
        ++samples;
    }
    BASS_ChannelPause(stream);
    EXPECT_GT(samples, 20);
    EXPECT_EQ(steps, 0) << "of " << samples << " samples";
    EXPECT_NEAR(previous, 0.3, kTolerance);
    // Paused: what was last heard stays.
    const double paused = seconds(stream);
    EXPECT_GE(paused, previous);
    sleepMs(60);
    EXPECT_EQ(seconds(stream), paused);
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
    sleepMs(100);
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

TEST_F(Audio, MissingOrBrokenFileGivesHandleZero)
{
    LogCapture log;
    EXPECT_EQ(BASS_StreamCreateFile(false, (dir.path() + "none.ogg").c_str(), 0, 0, BASS_STREAM_PRESCAN), 0u);
    EXPECT_TRUE(log.contains("Failed to open music <")) << log.dump();
    std::string broken = dir.write("broken.wav", "RIFF\x10\0\0\0WAVEjunk");
    EXPECT_EQ(BASS_StreamCreateFile(false, broken.c_str(), 0, 0, BASS_STREAM_PRESCAN), 0u);
    // Unknown handles are refused without touching anything.
    EXPECT_EQ(BASS_ChannelPlay(999, false), 0);
    EXPECT_EQ(BASS_ChannelGetPosition(0, BASS_POS_BYTE), 0u);
}
