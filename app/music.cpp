#include "app/music.h"

#include "app/audio.h"
#include "app/sequence.h"
#include "engine/data.h"
#include "engine/log.h"

#include <cstdio>

bool audioInitialised = false;

namespace {

constexpr uint32_t kMusicFrequency = 44100;

// The message ends with the two characters backslash and n.
[[noreturn]] void dieAudio()
{
    LOG_ERROR_AT("die", "%s\\n", "Failed to init bass!");
    die();
}

}  // namespace

void StartMusic()
{
    if (!audioInitialised) {
        if (!BASS_Init(-1, kMusicFrequency, 0, nullptr, nullptr))
            dieAudio();
        audioInitialised = true;
    }
    if (musicStream == 0) {
        const std::string path = dataJoinPath(audio_track_name);
        musicStream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_PRESCAN);
    }
    musicStarted = musicStream != 0;
    if (musicStarted) {
        BASS_Start();
        BASS_ChannelPlay(musicStream, false);
        musicPaused = false;
    } else {
        // The log has named the file and why; the player's log has no
        // console, and nothing else would tell that it plays without sound.
        std::fprintf(stderr, "demotool: %s\n", logLastError().c_str());
    }
}
