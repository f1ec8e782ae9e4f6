#include "app/audio.h"

#include "engine/log.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Stream {
    Mix_Chunk* chunk = nullptr;  // decoded to the device format, never freed
    std::atomic<uint64_t> position{0};
    std::atomic<bool> playing{false};
};

struct AudioState {
    bool initialised = false;
    int frequency = 0;
    uint32_t bytesPerFrame = 0;
    SDL_AudioFormat format = 0;
    // Streams are only appended (under the audio lock) and live until exit.
    std::vector<std::unique_ptr<Stream>> streams;

    // At process exit: stop the audio thread before the streams go away.
    ~AudioState()
    {
        if (!initialised)
            return;
        Mix_HookMusic(nullptr, nullptr);
        Mix_CloseAudio();
        for (auto& stream : streams)
            Mix_FreeChunk(stream->chunk);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

AudioState g_audio;

Stream* findStream(uint32_t handle)
{
    if (handle == 0 || handle > g_audio.streams.size())
        return nullptr;
    return g_audio.streams[handle - 1].get();
}

// Runs on the audio thread: mixes every playing stream into the output.
void mixStreams(void*, Uint8* output, int length)
{
    SDL_memset(output, 0, size_t(length));
    for (auto& stream : g_audio.streams) {
        if (!stream->playing.load())
            continue;
        uint64_t position = stream->position.load();
        uint64_t total = stream->chunk->alen;
        if (position >= total) {
            stream->playing = false;
            continue;
        }
        uint32_t count = uint32_t(std::min<uint64_t>(uint64_t(length), total - position));
        SDL_MixAudioFormat(output, stream->chunk->abuf + position, g_audio.format, count, SDL_MIX_MAXVOLUME);
        // A seek from the main thread wins over this advance.
        stream->position.compare_exchange_strong(position, position + count);
    }
}

}  // namespace

int BASS_Init(int device, uint32_t frequency, uint32_t /*flags*/, void* /*window*/, const void* /*classId*/)
{
    if (g_audio.initialised)
        return 1;
    if (device != -1) {
        LOG_ERROR("Only the default audio device is supported (asked for %d)", device);
        return 0;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        LOG_ERROR("Failed to initialise audio: %s", SDL_GetError());
        return 0;
    }
    if (Mix_OpenAudio(int(frequency), AUDIO_S16SYS, 2, 1024) != 0) {
        LOG_ERROR("Failed to open the audio device: %s", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    Uint16 format = 0;
    int channels = 0;
    Mix_QuerySpec(&g_audio.frequency, &format, &channels);
    g_audio.format = format;
    g_audio.bytesPerFrame = uint32_t(channels) * (SDL_AUDIO_BITSIZE(format) / 8);
    Mix_HookMusic(mixStreams, nullptr);
    g_audio.initialised = true;
    return 1;
}

uint32_t BASS_StreamCreateFile(bool fromMemory, const char* file, uint64_t offset, uint64_t length, uint32_t)
{
    if (!g_audio.initialised) {
        LOG_ERROR("Failed to open music <%s>: audio is not initialised", file ? file : "");
        return 0;
    }
    if (fromMemory || !file || offset != 0 || length != 0) {
        LOG_ERROR("Failed to open music <%s>: only whole files are supported", file ? file : "");
        return 0;
    }
    Mix_Chunk* chunk = Mix_LoadWAV(file);
    if (!chunk) {
        LOG_ERROR("Failed to open music <%s>: %s", file, Mix_GetError());
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    stream->chunk = chunk;
    SDL_LockAudio();
    g_audio.streams.push_back(std::move(stream));
    uint32_t handle = uint32_t(g_audio.streams.size());
    SDL_UnlockAudio();
    return handle;
}

int BASS_Start()
{
    if (!g_audio.initialised)
        return 0;
    SDL_PauseAudio(0);
    return 1;
}

int BASS_ChannelPlay(uint32_t handle, bool restart)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    if (restart)
        stream->position = 0;
    stream->playing = true;
    return 1;
}

int BASS_ChannelPause(uint32_t handle)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    stream->playing = false;
    return 1;
}

uint64_t BASS_ChannelGetPosition(uint32_t handle, uint32_t /*mode*/)
{
    Stream* stream = findStream(handle);
    return stream ? stream->position.load() : 0;
}

int BASS_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t /*mode*/)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    uint64_t aligned = position - position % g_audio.bytesPerFrame;
    stream->position = std::min<uint64_t>(aligned, stream->chunk->alen);
    return 1;
}

double BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t position)
{
    if (!findStream(handle))
        return 0.0;
    return double(position) / (double(g_audio.frequency) * g_audio.bytesPerFrame);
}

uint64_t BASS_ChannelSeconds2Bytes(uint32_t handle, double seconds)
{
    if (!findStream(handle) || !(seconds > 0.0))
        return 0;
    return uint64_t(std::floor(seconds * g_audio.frequency)) * g_audio.bytesPerFrame;
}
