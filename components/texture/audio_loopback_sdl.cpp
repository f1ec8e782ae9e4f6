/*
 * Opens the sound server's output monitor as an SDL capture device and feeds its stereo float
 * frames into the shared ring from SDL's audio thread. Start initialises SDL audio, takes the
 * first capture device whose name contains "Monitor of", opens it as two-channel float at 44100 Hz
 * in 1024-frame buffers, then unpauses it; the destructor undoes whichever steps succeeded.
 */
#include "components/texture/audio_loopback.h"

#include <SDL.h>

#include <string>

namespace {

// The sound server lists the monitor of each output among the capture
// devices; its name starts with "Monitor of".
class SdlMonitorCapture : public AudioCaptureSource {
public:
    ~SdlMonitorCapture() override
    {
        // The device is closed before the audio subsystem is quit; m_initialised is set even when
        // a later step of Start fails, so the quit still balances the init.
        if (m_device)
            SDL_CloseAudioDevice(m_device);
        if (m_initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Start(AudioLoopbackRing* ring) override
    {
        // A capture that cannot start leaves the spectrum silent, unreported.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        m_initialised = true;
        std::string monitor;
        const int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count && monitor.empty(); ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            if (name && std::string(name).find("Monitor of") != std::string::npos)
                monitor = name;
        }
        if (monitor.empty())
            return false;
        SDL_AudioSpec wanted{};
        wanted.freq = int(kAudioLoopbackRate);
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &SdlMonitorCapture::capture;
        // The callback receives the ring pointer, so the ring has to outlive the open device.
        wanted.userdata = ring;
        SDL_AudioSpec obtained{};
        // With no allowed changes, SDL converts to the wanted spec, so the callback can count on
        // interleaved stereo floats.
        m_device = SDL_OpenAudioDevice(monitor.c_str(), 1, &wanted, &obtained, 0);
        if (!m_device)
            return false;
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

private:
    static void capture(void* userdata, Uint8* stream, int length)
    {
        auto* ring = static_cast<AudioLoopbackRing*>(userdata);
        // Eight bytes make one stereo float frame: 8192 bytes give 1024 frames.
        const uint32_t frames = uint32_t(length) / (2 * sizeof(float));
        ring->PushStereo(reinterpret_cast<const float*>(stream), frames);
    }

    SDL_AudioDeviceID m_device = 0;
    bool m_initialised = false;
};

}  // namespace

std::unique_ptr<AudioCaptureSource> audioCaptureSourceSdl()
{
    return std::make_unique<SdlMonitorCapture>();
}
