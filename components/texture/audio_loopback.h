#pragma once
// The machine's sound output as a scrolling spectrum: a process-wide ring of
// the newest mono samples filled by a capture source on its own thread, and
// the magnitude spectrum of its newest 1024 samples (512 bins of 44100 / 1024
// Hz) computed once per frame on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>

// The capture thread is the only writer; the main thread reads without a
// lock. A frame's spectrum may mix samples written during its copy.
struct AudioLoopbackRing {
    static constexpr uint32_t kCapacity = 65536;
    // Published after the samples it covers are written.
    std::atomic<uint32_t> writeIndex{0};
    float samples[kCapacity] = {};

    // Interleaved stereo frames, stored as (left + right) / 2.
    void PushStereo(const float* frames, uint32_t frameCount);
};

constexpr uint32_t kAudioSpectrumSamples = 1024;
constexpr uint32_t kAudioSpectrumBins = 512;
constexpr uint32_t kAudioLoopbackRate = 44100;

// Multiplies sample i by 0.5 - 0.5 cos(2 pi i / (n - 1)).
void windowHann(float* samples, uint32_t n);
// Forward (e^-i) complex FFT of n values, n a power of two; imaginary input
// may be null (zeros).
void fftComplexRadix2(uint32_t n, const float* realIn, const float* imagIn, float* realOut, float* imagOut);
// The spectrum of n real samples as n / 2 complex bins; bin 0 holds the DC
// term in real and the Nyquist term in imag.
void fftReal(uint32_t n, const float* samples, float* realOut, float* imagOut);
// Half the DFT magnitude of the Hann-windowed newest 1024 samples per bin
// (bin 0: of DC and Nyquist together).
void audioLoopbackSpectrum(const AudioLoopbackRing& ring, float out[kAudioSpectrumBins]);

// Where captured sound comes from. Start opens the capture and, once running,
// writes into the ring from any thread; false when there is no capture.
class AudioCaptureSource {
public:
    virtual ~AudioCaptureSource() = default;
    virtual bool Start(AudioLoopbackRing* ring) = 0;
};

// The sound server's monitor of the output, through SDL's audio capture.
std::unique_ptr<AudioCaptureSource> audioCaptureSourceSdl();

// The process-wide ring, opening the capture on the first call. A failure is
// never retried: the answer is then null for the whole run.
AudioLoopbackRing* audioLoopbackRing();
// Tests: the source the next first call opens (the SDL one when none), and a
// fresh start with no ring and no attempt made.
void audioLoopbackSetSource(std::unique_ptr<AudioCaptureSource> source);
void audioLoopbackReset();
