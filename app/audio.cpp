#include "app/audio.h"

#include "engine/log.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
    Mix_Chunk* chunk = nullptr;  // decoded to the device format, never freed
    uint64_t position = 0;       // next byte to mix
    bool playing = false;
    // The block the last callback handed to the device starts to be heard
    // when the callback runs: `heardFrom` at `heardAt`, at most up to
    // `heardUntil` (the end of that block) until the next callback.
    bool timed = false;
    uint64_t heardFrom = 0;
    uint64_t heardUntil = 0;
    Clock::time_point heardAt;
    // Answers never go backwards, except after a seek or a restart.
    uint64_t lastAnswer = 0;
};

struct AudioState {
    // Guards the stream list and every stream's fields: the audio thread
    // mixes under it, the main thread changes and reads under it.
    std::mutex mutex;
    bool initialised = false;
    int frequency = 0;
    uint32_t bytesPerFrame = 0;
    SDL_AudioFormat format = 0;
    // Streams are only appended and live until exit.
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

// What positions follow: the steady clock, or a test's own.
std::atomic<Clock::time_point (*)()> g_now{&Clock::now};

// Called with the mutex held.
Stream* findStream(uint32_t handle)
{
    if (handle == 0 || handle > g_audio.streams.size())
        return nullptr;
    return g_audio.streams[handle - 1].get();
}

uint64_t alignToFrame(uint64_t bytes)
{
    return bytes - bytes % g_audio.bytesPerFrame;
}

// What is heard now: where the last block started plus the time since, never
// past the end of that block. Called with the mutex held.
uint64_t heardPosition(const Stream& stream, Clock::time_point now)
{
    if (!stream.timed)
        return stream.position;
    double seconds = std::chrono::duration<double>(now - stream.heardAt).count();
    uint64_t elapsed = uint64_t(std::max(0.0, seconds) * g_audio.frequency) * g_audio.bytesPerFrame;
    return std::min(stream.heardFrom + elapsed, stream.heardUntil);
}

// Forgets the timing of the last block: the answer is the stream's position
// until the next callback mixes from it. Called with the mutex held.
void resetTiming(Stream& stream)
{
    stream.timed = false;
    stream.lastAnswer = stream.position;
}

// Runs on the audio thread: mixes every playing stream into the output.
void mixStreams(void*, Uint8* output, int length)
{
    SDL_memset(output, 0, size_t(length));
    std::lock_guard lock(g_audio.mutex);
    const Clock::time_point now = g_now.load()();
    for (auto& stream : g_audio.streams) {
        if (!stream->playing)
            continue;
        uint64_t position = stream->position;
        uint64_t total = stream->chunk->alen;
        if (position >= total) {
            stream->playing = false;
            continue;
        }
        uint32_t count = uint32_t(std::min<uint64_t>(uint64_t(length), total - position));
        SDL_MixAudioFormat(output, stream->chunk->abuf + position, g_audio.format, count, SDL_MIX_MAXVOLUME);
        stream->position = position + count;
        stream->timed = true;
        stream->heardFrom = position;
        stream->heardUntil = position + count;
        stream->heardAt = now;
    }
}

// The file for the decoder, or null with the system's reason ("No such file
// or directory"): the decoder itself would only say it got no file. A pipe
// is not waited on.
SDL_RWops* openTrack(const char* file, std::string* why)
{
    const int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *why = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "it is not a regular file";
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        *why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    SDL_RWops* source = SDL_RWFromFP(stream, SDL_TRUE);
    if (!source) {
        *why = SDL_GetError();
        std::fclose(stream);
    }
    return source;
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
    {
        std::lock_guard lock(g_audio.mutex);
        Mix_QuerySpec(&g_audio.frequency, &format, &channels);
        g_audio.format = format;
        g_audio.bytesPerFrame = uint32_t(channels) * (SDL_AUDIO_BITSIZE(format) / 8);
        g_audio.initialised = true;
    }
    Mix_HookMusic(mixStreams, nullptr);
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
    std::string why;
    SDL_RWops* source = openTrack(file, &why);
    if (!source) {
        LOG_ERROR("Failed to open music <%s>: %s", file, why.c_str());
        return 0;
    }
    Mix_Chunk* chunk = Mix_LoadWAV_RW(source, 1);
    if (!chunk) {
        LOG_ERROR("Failed to open music <%s>: %s", file, Mix_GetError());
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    stream->chunk = chunk;
    std::lock_guard lock(g_audio.mutex);
    g_audio.streams.push_back(std::move(stream));
    return uint32_t(g_audio.streams.size());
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
    std::lock_guard lock(g_audio.mutex);
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    if (restart) {
        stream->position = 0;
        resetTiming(*stream);
    }
    stream->playing = true;
    return 1;
}

int BASS_ChannelPause(uint32_t handle)
{
    std::lock_guard lock(g_audio.mutex);
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    // Playback stops at what is heard; the rest of the last block plays again.
    if (stream->playing)
        stream->position = alignToFrame(std::max(heardPosition(*stream, g_now.load()()), stream->lastAnswer));
    stream->playing = false;
    resetTiming(*stream);
    return 1;
}

uint32_t BASS_ChannelIsActive(uint32_t handle)
{
    std::lock_guard lock(g_audio.mutex);
    const Stream* stream = findStream(handle);
    if (!stream)
        return BASS_ACTIVE_STOPPED;
    if (stream->playing)
        return BASS_ACTIVE_PLAYING;
    return stream->position < stream->chunk->alen ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_STOPPED;
}

uint64_t BASS_ChannelGetPosition(uint32_t handle, uint32_t /*mode*/)
{
    std::lock_guard lock(g_audio.mutex);
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    uint64_t answer = std::max(alignToFrame(heardPosition(*stream, g_now.load()())), stream->lastAnswer);
    stream->lastAnswer = answer;
    return answer;
}

int BASS_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t /*mode*/)
{
    std::lock_guard lock(g_audio.mutex);
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    stream->position = std::min<uint64_t>(alignToFrame(position), stream->chunk->alen);
    resetTiming(*stream);
    return 1;
}

double BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t position)
{
    std::lock_guard lock(g_audio.mutex);
    if (!findStream(handle))
        return 0.0;
    return double(position) / (double(g_audio.frequency) * g_audio.bytesPerFrame);
}

uint64_t BASS_ChannelSeconds2Bytes(uint32_t handle, double seconds)
{
    std::lock_guard lock(g_audio.mutex);
    if (!findStream(handle) || !(seconds > 0.0))
        return 0;
    return uint64_t(std::floor(seconds * g_audio.frequency)) * g_audio.bytesPerFrame;
}

void audioDriveByHand(Clock::time_point (*now)())
{
    // Swapped under the device's lock: no callback runs past this.
    if (g_audio.initialised && now)
        Mix_HookMusic(nullptr, nullptr);
    g_now = now ? now : &Clock::now;
    if (g_audio.initialised && !now)
        Mix_HookMusic(mixStreams, nullptr);
}

void audioMixOnce(uint8_t* output, int length)
{
    mixStreams(nullptr, output, length);
}
