#include "app/music.h"

#include "app/audio.h"
#include "app/sequence.h"
#include "silent_wav.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A track that cannot be opened, or none named: the log and standard error
// (the player's log has no console) say which file and why, or that none is
// named, the music stays unstarted, and a later start tries again with the
// track named then.
TEST(Music, ATrackThatCannotBeOpenedSaysWhyAndALaterStartTriesAgain)
{
    // No sound device on CI machines: SDL's dummy driver plays in real time.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::string savedName = audio_track_name;
    musicStream = 0;
    musicStarted = false;

    struct Case {
        const char* name;
        std::string said;
    };
    const Case cases[] = {
        {"", "No music is named: the timeline's \"Audio Track\" is empty"},
        {"music/none.ogg", "Failed to open music <" + dir.path() + "music/none.ogg>: No such file or directory"},
    };
    for (const Case& c : cases) {
        audio_track_name = c.name;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(c.said + ", start " + std::to_string(start));
            LogCapture log;
            testing::internal::CaptureStderr();
            StartMusic();
            const std::string standardError = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(audioInitialised);
            EXPECT_FALSE(musicStarted);
            EXPECT_EQ(musicStream, 0u);
            EXPECT_EQ(log.count("\"" + c.said + "\""), 1) << log.dump();
            EXPECT_EQ(log.count("\033[31m"), 1) << log.dump();
            EXPECT_EQ(standardError, "demotool: " + c.said + "\n");
        }
    }

    dir.write("music/track.wav", silentWav(1.0));
    audio_track_name = "music/track.wav";
    musicPaused = true;
    StartMusic();
    EXPECT_TRUE(musicStarted);
    EXPECT_NE(musicStream, 0u);
    EXPECT_FALSE(musicPaused);

    BASS_ChannelPause(musicStream);
    musicStream = 0;
    musicStarted = false;
    musicPaused = false;
    audio_track_name = savedName;
}
