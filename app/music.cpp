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
        if (!BASS_Init(-1, kMusicFrequency, 0, nullptr, nullptr)) {
            // The audio library's reason, which the log has; the fatal line
            // alone does not say what is missing.
            std::fprintf(stderr, "demotool: %s\n", logLastError().c_str());
            dieAudio();
        }
        audioInitialised = true;
    }
    // Without a name the assets folder itself would be opened as the track.
    if (musicStream == 0 && audio_track_name.empty())
        LOG_ERROR("No music is named: the timeline's \"Audio Track\" is empty");
    else if (musicStream == 0)
        musicStream = BASS_StreamCreateFile(false, dataJoinPath(audio_track_name).c_str(), 0, 0, BASS_STREAM_PRESCAN);
    musicStarted = musicStream != 0;
    if (musicStarted) {
        BASS_Start();
        BASS_ChannelPlay(musicStream, false);
        musicPaused = false;
    } else {
        // The log has said why; the player's log has no console, and nothing
        // else would tell that it plays without sound.
        std::fprintf(stderr, "demotool: %s\n", logLastError().c_str());
    }
}
