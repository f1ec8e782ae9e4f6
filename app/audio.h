#pragma once
// Music playback: one decoded stream played on the default audio device. The
// operations mirror what the timeline needs of an audio library: initialise,
// open a stream, start, play, pause, position and seek. Positions are byte
// offsets into the decoded sample data; seconds are doubles.

#include <chrono>
#include <cstdint>

// Non-zero on success. Device -1 is the default device.
int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window, const void* classId);
// A stream handle for the whole file (decoded up front, so positions and
// seeking are exact), or 0 after a logged error.
uint32_t BASS_StreamCreateFile(bool fromMemory, const char* file, uint64_t offset, uint64_t length, uint32_t flags);
int BASS_Start();
int BASS_ChannelPlay(uint32_t stream, bool restart);
int BASS_ChannelPause(uint32_t stream);
// BASS_ACTIVE_PLAYING; BASS_ACTIVE_PAUSED when it stopped before its end;
// BASS_ACTIVE_STOPPED once it has played to its end, and for no stream.
uint32_t BASS_ChannelIsActive(uint32_t stream);
// What is heard now: it follows a steady clock between the device's callbacks
// (not their 23 ms steps), lags the block queued for the device, and never
// goes backwards except after a seek or a restart.
uint64_t BASS_ChannelGetPosition(uint32_t stream, uint32_t mode);
int BASS_ChannelSetPosition(uint32_t stream, uint64_t position, uint32_t mode);
double BASS_ChannelBytes2Seconds(uint32_t stream, uint64_t position);
uint64_t BASS_ChannelSeconds2Bytes(uint32_t stream, double seconds);

constexpr uint32_t BASS_STREAM_PRESCAN = 0x20000;
constexpr uint32_t BASS_POS_BYTE = 0;
constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
constexpr uint32_t BASS_ACTIVE_PAUSED = 3;

// ---- Seams for tests ----
// A test drives playback itself: positions follow `now` instead of the
// steady clock, and the device's thread stops mixing (it plays silence), so
// streams advance only through audioMixOnce. nullptr hands both back.
void audioDriveByHand(std::chrono::steady_clock::time_point (*now)());
// One run of the device's callback on the calling thread: the next `length`
// bytes of every playing stream mixed into `output`.
void audioMixOnce(uint8_t* output, int length);
