#include "app/music.h"

#include "app/args.h"
#include "app/audio.h"
#include "app/quit_signals.h"
#include "app/sequence.h"
#include "engine/data.h"
#include "engine/log.h"

#include <cstdio>

bool audioInitialised = false;

namespace {

constexpr uint32_t kMusicFrequency = 44100;
constexpr const char* kNoSoundDeviceHint =
    "without a sound device, set SDL_AUDIODRIVER=dummy before the command to run without sound";

// Set once audio could not start: a later "Start" (a click still queued
// while the editor closes) does not try again.
bool g_audioFailed = false;

// The message ends with the two characters backslash and n. The player ends
// at once; the editor holds the session's work, so it closes as at any
// close, every project saved, and ends with the same exit code.
void dieAudio()
{
    LOG_ERROR_AT("die", "%s\\n", "Failed to init bass!");
    if (!ArgPresent("-ui"))
        die();
    std::fprintf(stderr, "demotool: %s\ndemotool: closing: every project is saved first\n", logLastError().c_str());
    g_audioFailed = true;
    QuitForFatalError();
}

}  // namespace

void StartMusic()
{
    if (g_audioFailed)
        return;
    if (!audioInitialised) {
        if (!BASS_Init(-1, kMusicFrequency, 0, nullptr, nullptr)) {
            // The audio library's reason, which the log has, and what to do:
            // the fatal line alone does not say what is missing.
            std::fprintf(stderr, "demotool: %s\n", logLastError().c_str());
            std::fprintf(stderr, "demotool: %s\n", kNoSoundDeviceHint);
            dieAudio();
            return;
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
