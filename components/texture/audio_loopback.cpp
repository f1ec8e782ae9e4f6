/*
 * Collects captured stereo audio into a mono ring and turns its newest samples into a magnitude
 * spectrum. PushStereo fills the ring and publishes the write index with release.
 * audioLoopbackSpectrum acquires the index, copies the samples just before it, applies a Hann
 * window and runs a real FFT built on an iterative radix-2 complex transform. The ring and its
 * capture source live in one process-wide state, which audioLoopbackRing starts on its first call.
 * audioLoopbackSetSource must come before that call to replace the SDL default, and
 * audioLoopbackReset allows another attempt.
 */
#include "components/texture/audio_loopback.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

// ---- Ring ----

void AudioLoopbackRing::PushStereo(const float* frames, uint32_t frameCount)
{
    // Every sample is stored before the index is published with release, so a reader that acquires
    // the index sees those samples.
    uint32_t index = writeIndex.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frameCount; ++i) {
        // Averages the left and right samples of each interleaved frame. For example, (0.2, 0.6)
        // stores 0.4.
        samples[index] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
        // Wraps at the capacity, overwriting the oldest samples.
        index = (index + 1) % kCapacity;
    }
    writeIndex.store(index, std::memory_order_release);
}

// ---- Spectrum ----

namespace {

constexpr uint32_t kTableBits = 16;

// Bit reversal of b low bits, one table per b up to 16, built once.
const std::array<std::vector<uint32_t>, kTableBits + 1>& reversalTables()
{
    // Built on first use. C++ static initialisation runs the build once, even with concurrent
    // first calls. Entry 0 stays empty, and the largest table holds 65536 entries.
    static const auto tables = [] {
        std::array<std::vector<uint32_t>, kTableBits + 1> made;
        for (uint32_t bits = 1; bits <= kTableBits; ++bits) {
            made[bits].resize(size_t(1) << bits);
            for (uint32_t j = 0; j < made[bits].size(); ++j) {
                uint32_t reversed = 0;
                for (uint32_t b = 0; b < bits; ++b)
                    reversed |= ((j >> b) & 1u) << (bits - 1 - b);
                made[bits][j] = reversed;
            }
        }
        return made;
    }();
    return tables;
}

uint32_t reverseBits(uint32_t value, uint32_t bits)
{
    // Bit counts of 0 or above 16 take the loop, and 0 bits returns 0.
    if (bits >= 1 && bits <= kTableBits)
        return reversalTables()[bits][value];
    uint32_t reversed = 0;
    for (uint32_t b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}

}  // namespace

void windowHann(float* samples, uint32_t n)
{
    // With n = 1 the denominator n - 1 would be zero, so the samples are left unwindowed.
    if (n < 2)
        return;
    for (uint32_t i = 0; i < n; ++i)
        samples[i] *= float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1)));
}

void fftComplexRadix2(uint32_t n, const float* realIn, const float* imagIn, float* realOut, float* imagOut)
{
    // A size that is not a power of two returns without writing either output.
    if (n == 0 || (n & (n - 1)) != 0)
        return;
    uint32_t bits = 0;
    // bits is log2(n). For example, n = 8 gives 3.
    while ((1u << bits) < n)
        ++bits;
    // An out-of-place bit-reversal permutation. A null imaginary input counts as all zeros.
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t r = reverseBits(j, bits);
        realOut[r] = realIn[j];
        imagOut[r] = imagIn ? imagIn[j] : 0.0f;
    }
    uint32_t half = 1;
    for (uint32_t block = 2; block <= n; block <<= 1) {
        // The recurrence runs the twiddle angle upwards from its seeds, so the
        // seeds sit at +2d and +d for the e^-i sign.
        const double delta = 2.0 * std::numbers::pi / double(block);
        const double sm2 = std::sin(2.0 * delta), sm1 = std::sin(delta);
        const double cm2 = std::cos(-2.0 * delta), cm1 = std::cos(-delta);
        // Uses the recurrence cos(x+d) = 2cos(d)cos(x) - cos(x-d), and likewise for sin. From the
        // seeds it yields (1, 0), then (cos d, -sin d), and so on. For example, block 4 with d =
        // pi/2 gives twiddles 1 and -i.
        const double w = 2.0 * cm1;
        for (uint32_t start = 0; start < n; start += block) {
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (uint32_t j = start; j < start + half; ++j) {
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                const uint32_t k = j + half;
                // The complex product of the twiddle and the lower element. The butterfly then
                // forms the upper element plus and minus that product.
                const double tr = ar0 * realOut[k] - ai0 * imagOut[k];
                const double ti = ar0 * imagOut[k] + ai0 * realOut[k];
                realOut[k] = float(realOut[j] - tr);
                imagOut[k] = float(imagOut[j] - ti);
                realOut[j] = float(realOut[j] + tr);
                imagOut[j] = float(imagOut[j] + ti);
            }
        }
        half = block;
    }
}

void fftReal(uint32_t n, const float* samples, float* realOut, float* imagOut)
{
    const uint32_t half = n / 2;
    // n below 4 returns with the outputs untouched. n must also be twice a power of two, or the
    // complex transform writes nothing.
    if (half < 2)
        return;
    // Even samples become the real parts and odd samples the imaginary parts of a half-length
    // complex transform.
    std::vector<float> evens(half), odds(half);
    for (uint32_t k = 0; k < half; ++k) {
        evens[k] = samples[2 * k];
        odds[k] = samples[2 * k + 1];
    }
    fftComplexRadix2(half, evens.data(), odds.data(), realOut, imagOut);

    // Splits the packed transform into the spectrum of the n real samples.
    const double theta = std::numbers::pi / double(half);
    const double s = std::sin(0.5 * theta);
    const double wpr = -2.0 * s * s;
    // e^-i twiddles, matching the complex transform's sign.
    const double wpi = -std::sin(theta);
    // wpr is cos(theta) - 1 and wpi is -sin(theta), so each step rotates w by e^-i*theta using
    // small increments. w starts at the twiddle for bin 1.
    double wr = 1.0 + wpr;
    double wi = wpi;
    float* R = realOut;
    float* I = imagOut;
    // Pairs bin i with bin half - i. For example, half = 4 runs only i = 1 against bin 3. Bin
    // half/2 is handled after the loop.
    for (uint32_t i = 1; i < half / 2; ++i) {
        const uint32_t i3 = half - i;
        const double h1r = 0.5 * (double(R[i]) + R[i3]);
        const double h1i = 0.5 * (double(I[i]) - I[i3]);
        const double h2r = 0.5 * (double(I[i]) + I[i3]);
        const double h2i = -0.5 * (double(R[i]) - R[i3]);
        R[i] = float(h1r + wr * h2r - wi * h2i);
        I[i] = float(h1i + wr * h2i + wi * h2r);
        R[i3] = float(h1r - wr * h2r + wi * h2i);
        I[i3] = float(-h1i + wr * h2i + wi * h2r);
        const double previous = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + previous * wpi + wi;
    }
    // The middle bin is the packed value's conjugate (same magnitude).
    I[half / 2] = -I[half / 2];
    // Bin 0 ends up holding the DC sum in R and the Nyquist value in I, both real, packed into one
    // slot.
    const float r0 = R[0], i0 = I[0];
    R[0] = r0 + i0;
    I[0] = r0 - i0;
}

void audioLoopbackSpectrum(const AudioLoopbackRing& ring, float out[kAudioSpectrumBins])
{
    constexpr uint32_t capacity = AudioLoopbackRing::kCapacity;
    // The modulo keeps the start index inside the ring, whatever value was stored.
    const uint32_t w = ring.writeIndex.load(std::memory_order_acquire) % capacity;
    float samples[kAudioSpectrumSamples];
    for (uint32_t i = 0; i < kAudioSpectrumSamples; ++i)
        samples[i] = ring.samples[(capacity + w - kAudioSpectrumSamples + i) % capacity];
    windowHann(samples, kAudioSpectrumSamples);
    float R[kAudioSpectrumBins], I[kAudioSpectrumBins];
    fftReal(kAudioSpectrumSamples, samples, R, I);
    for (uint32_t k = 0; k < kAudioSpectrumBins; ++k)
        out[k] = 0.5f * std::sqrt(R[k] * R[k] + I[k] * I[k]);
}

// ---- Process-wide capture ----

namespace {

struct LoopbackState {
    bool tried = false;
    std::unique_ptr<AudioCaptureSource> source;
    std::unique_ptr<AudioLoopbackRing> ring;
};

LoopbackState& loopbackState()
{
    static LoopbackState* state = new LoopbackState();  // outlives the capture thread at exit
    return *state;
}

}  // namespace

AudioLoopbackRing* audioLoopbackRing()
{
    LoopbackState& state = loopbackState();
    // tried is set first, so a failed start is not retried until audioLoopbackReset.
    if (!state.tried) {
        state.tried = true;
        // A source given to audioLoopbackSetSource is kept. Otherwise the SDL source is created.
        if (!state.source)
            state.source = audioCaptureSourceSdl();
        // The ring exists before the capture starts, so the first callback finds it.
        state.ring = std::make_unique<AudioLoopbackRing>();
        // If there is no source or Start fails, both are dropped, and this call and later ones
        // return null.
        if (!state.source || !state.source->Start(state.ring.get())) {
            state.source.reset();
            state.ring.reset();
        }
    }
    return state.ring.get();
}

// Takes effect only before the first audioLoopbackRing call or after a reset.
void audioLoopbackSetSource(std::unique_ptr<AudioCaptureSource> source)
{
    loopbackState().source = std::move(source);
}

void audioLoopbackReset()
{
    LoopbackState& state = loopbackState();
    // The source is released before the ring it was started with, and tried is cleared so the next
    // audioLoopbackRing call starts again.
    state.source.reset();
    state.ring.reset();
    state.tried = false;
}
