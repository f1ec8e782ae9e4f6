/*
 * Checks the audio loopback parts against values worked out here: the complex and real FFTs
 * against a direct DFT, the spectrum taken from a ring's newest samples, the ring's mixing of
 * stereo frames and its wrap, the history scroll of texgenloopbackfx, and the capture being opened
 * once. naiveDft is the slow reference, fill pushes mono samples as equal left and right channels,
 * and FakeSource counts its starts in a counter the test keeps. Tests of the shared capture call
 * audioLoopbackReset before and after, so each one starts and ends with no opened source.
 */
#include "components/texture/audio_loopback.h"

#include "components/texture/texgenloopbackfx.h"
#include "engine/api/image.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Direct O(n²) transform in double precision, the reference the FFTs are held to.
std::vector<std::complex<double>> naiveDft(const std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * j % n) / double(n));
    return out;
}

// Writes samples into the ring so that they are its newest, oldest first.
void fill(AudioLoopbackRing& ring, const std::vector<float>& mono)
{
    // Each mono sample becomes an equal left and right pair. The ring stores the mean of a frame's
    // two channels (see RingWrapsAroundItsCapacity), so it keeps the mono value.
    std::vector<float> stereo;
    for (float s : mono)
        stereo.insert(stereo.end(), {s, s});
    // The count is frames, which is half of stereo.size().
    ring.PushStereo(stereo.data(), uint32_t(mono.size()));
}

// Capture source whose Start reports the result it was built with and counts each call.
class FakeSource : public AudioCaptureSource {
public:
    FakeSource(bool works, int* starts) : m_works(works), m_starts(starts) {}
    bool Start(AudioLoopbackRing*) override
    {
        // The counter lives in the test, so it can still be read after ownership of the source has
        // moved to the loopback.
        ++*m_starts;
        return m_works;
    }

private:
    bool m_works;
    int* m_starts;
};

}  // namespace

TEST(AudioLoopback, ComplexFftMatchesTheDiscreteFourierTransform)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Float inputs are compared with a double reference, so the 1e-3 tolerance has to absorb float
    // rounding at every size, up to 512.
    for (uint32_t n : {2u, 16u, 512u}) {
        std::vector<float> re(n), im(n), reOut(n), imOut(n);
        std::vector<std::complex<double>> x(n);
        for (uint32_t i = 0; i < n; ++i) {
            re[i] = value(random);
            im[i] = value(random);
            x[i] = {re[i], im[i]};
        }
        fftComplexRadix2(n, re.data(), im.data(), reOut.data(), imOut.data());
        const auto expected = naiveDft(x);
        for (uint32_t k = 0; k < n; ++k) {
            ASSERT_NEAR(reOut[k], expected[k].real(), 1e-3) << n << " bin " << k;
            ASSERT_NEAR(imOut[k], expected[k].imag(), 1e-3) << n << " bin " << k;
        }
        // Without an imaginary input it is zero.
        fftComplexRadix2(n, re.data(), nullptr, reOut.data(), imOut.data());
        for (uint32_t i = 0; i < n; ++i)
            x[i] = {re[i], 0.0};
        // The reference is the DFT of the real part alone, and only the imaginary outputs are
        // compared against it.
        const auto real = naiveDft(x);
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_NEAR(imOut[k], real[k].imag(), 1e-3) << n << " bin " << k;
    }
}

TEST(AudioLoopback, RealFftMatchesTheDiscreteFourierTransform)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(1024);
    std::vector<std::complex<double>> x(1024);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = value(random);
        x[i] = samples[i];
    }
    std::vector<float> re(512), im(512);
    // 1024 real samples give 512 output slots: bins 0 to 511, with the Nyquist bin 512 carried
    // elsewhere.
    fftReal(1024, samples.data(), re.data(), im.data());
    const auto expected = naiveDft(x);
    // Bins 1 to 511 are compared directly; slot 0 is checked below because its imaginary half is
    // reused.
    for (size_t k = 1; k < 512; ++k) {
        ASSERT_NEAR(re[k], expected[k].real(), 2e-3) << k;
        ASSERT_NEAR(im[k], expected[k].imag(), 2e-3) << k;
    }
    EXPECT_NEAR(re[0], expected[0].real(), 1e-3);
    // For real input, bins 0 and 512 are purely real, so im[0] carries the Nyquist bin's real part
    // in place of bin 0's zero imaginary part.
    EXPECT_NEAR(im[0], expected[512].real(), 1e-3);
}

TEST(AudioLoopback, SpectrumOfAFullScaleSineAndOfSilence)
{
    // A fresh ring holds only silence, so every bin must be exactly zero, not merely small.
    auto ring = std::make_unique<AudioLoopbackRing>();
    float bins[kAudioSpectrumBins];
    audioLoopbackSpectrum(*ring, bins);
    for (float bin : bins)
        ASSERT_EQ(bin, 0.0f);

    // The sine makes exactly 10 cycles over 1024 samples, so its peak falls on bin 10 with no
    // fractional offset.
    std::vector<float> sine(1024);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(std::sin(2.0 * std::numbers::pi * 10.0 * double(i) / 1024.0));
    fill(*ring, std::vector<float>(3000, 0.9f));  // older samples must not count
    fill(*ring, sine);
    audioLoopbackSpectrum(*ring, bins);
    // Peak 127.9 at bin 10, each neighbour half of that, and bins two or three away below 0.05:
    // the spread is held to the two adjacent bins.
    EXPECT_NEAR(bins[10], 127.9, 0.1);
    EXPECT_NEAR(bins[9], 64.0, 0.1);
    EXPECT_NEAR(bins[11], 64.0, 0.1);
    for (int k : {7, 8, 12, 13})
        EXPECT_LT(bins[k], 0.05f) << k;
}

TEST(AudioLoopback, RingWrapsAroundItsCapacity)
{
    auto ring = std::make_unique<AudioLoopbackRing>();
    const uint32_t capacity = AudioLoopbackRing::kCapacity;
    // After capacity - 2 silent frames, the write position is two slots from the end.
    fill(*ring, std::vector<float>(capacity - 2, 0.0f));
    const float stereo[] = {1.0f, 0.0f, 2.0f, 2.0f, -1.0f, -3.0f, 4.0f, 0.0f};
    // Of the four frames, two fill the last slots and two wrap to slots 0 and 1, so the write
    // index ends at (capacity - 2 + 4) mod capacity = 2.
    ring->PushStereo(stereo, 4);
    EXPECT_EQ(ring->writeIndex.load(), 2u);
    // Each slot is the mean of its frame's channels: (1 + 0) / 2 = 0.5, (2 + 2) / 2 = 2, (-1 - 3)
    // / 2 = -2, (4 + 0) / 2 = 2.
    EXPECT_EQ(ring->samples[capacity - 2], 0.5f);
    EXPECT_EQ(ring->samples[capacity - 1], 2.0f);
    EXPECT_EQ(ring->samples[0], -2.0f);
    EXPECT_EQ(ring->samples[1], 2.0f);
}

TEST(AudioLoopback, HistoryScrollsByItsOwnRowSizeAndWritesInsideTheImage)
{
    // Bin k holds k, so bin 1 reads 1.0 and every later bin is nonzero.
    float bins[kAudioSpectrumBins];
    for (uint32_t k = 0; k < kAudioSpectrumBins; ++k)
        bins[k] = float(k);
    struct Case {
        uint32_t width;
        uint32_t height;
    };
    // Width 1 with height 3 shows that rows are spaced by the image's width, not by the bin count:
    // a stride of 512 would put row 1 far outside a three-texel image. Width 100 cuts the bins
    // short, and width 600 leaves texels past them.
    for (const Case& c : {Case{1, 3}, Case{100, 2}, Case{600, 2}}) {
        GFXAPI::Image* image = GFXAPI::imgCreate(c.width, c.height, GFXAPI::R16F);
        // Bin 0 is 0 in the first scroll and 1.0 in the second, so the two rows can be told apart.
        texgenloopbackfx::ScrollHistory(*image, bins, kAudioSpectrumBins);
        bins[0] = 1.0f;
        texgenloopbackfx::ScrollHistory(*image, bins, kAudioSpectrumBins);
        bins[0] = 0.0f;
        // R16F texels are read as raw half-float bits.
        const auto* texels = reinterpret_cast<const uint16_t*>(image->levels[0]);
        EXPECT_EQ(texels[0], 0x3C00u) << c.width;              // this frame's bin 0: 1.0
        EXPECT_EQ(texels[c.width], 0u) << c.width;             // last frame's bin 0 moved a row up
        if (c.width > 1) {
            EXPECT_EQ(texels[1], 0x3C00u);  // bin 1
            EXPECT_EQ(texels[c.width + 1], 0x3C00u);
        }
        // Beyond the 512 bins the row is silent.
        if (c.width > kAudioSpectrumBins) {
            EXPECT_EQ(texels[kAudioSpectrumBins], 0u);
        }
        // Only two frames were scrolled in, so a third row stays zero.
        if (c.height > 2) {
            EXPECT_EQ(texels[2 * c.width], 0u);
        }
        GFXAPI::imgDestroy(image);
    }
    // An 8-bit history is left alone.
    GFXAPI::Image* r8 = GFXAPI::imgCreate(4, 2, GFXAPI::R8);
    texgenloopbackfx::ScrollHistory(*r8, bins, kAudioSpectrumBins);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(r8->levels[0][i], 0u);
    GFXAPI::imgDestroy(r8);
}

TEST(AudioLoopback, CaptureIsOpenedOnceAndAFailureIsNeverRetried)
{
    int starts = 0;
    // Drops any source or ring left by an earlier test, so the count starts from an unopened
    // capture.
    audioLoopbackReset();
    audioLoopbackSetSource(std::make_unique<FakeSource>(false, &starts));
    // With a failing source, Start runs on the first request only, and both requests return null.
    EXPECT_EQ(audioLoopbackRing(), nullptr);
    EXPECT_EQ(audioLoopbackRing(), nullptr);
    EXPECT_EQ(starts, 1);

    audioLoopbackReset();
    // A reset allows a new attempt, and the working source is started once more, for a total of 2.
    audioLoopbackSetSource(std::make_unique<FakeSource>(true, &starts));
    AudioLoopbackRing* ring = audioLoopbackRing();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(audioLoopbackRing(), ring);  // one ring for every generator
    EXPECT_EQ(starts, 2);
    // Leaves no opened capture behind for the next test.
    audioLoopbackReset();
}

TEST(AudioLoopback, WithoutASoundServerTheSdlCaptureFailsWithoutAMessage)
{
    LogCapture log;
    audioLoopbackReset();
    // No source is installed after the reset, so the request falls to the SDL capture. The test
    // expects it to fail on both calls and log nothing.
    EXPECT_EQ(audioLoopbackRing(), nullptr);
    EXPECT_EQ(audioLoopbackRing(), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    audioLoopbackReset();
}
