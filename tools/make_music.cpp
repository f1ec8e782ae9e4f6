// Synthesises the production's music track and writes it as a WAV file: a
// 124 bpm piece of kick, hats, a bass line and a pad over a four-chord loop,
// with sections that build and fall away. Deterministic: the same file every run.
//
//   make_music <output.wav> [seconds]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr double kBpm = 124.0;

double midiToHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A small linear congruential generator: noise that is the same on every machine.
struct Noise {
    uint32_t state = 0x12345678u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
};

// Four chords (root notes and minor/major thirds), two bars each.
const int kChordRoots[4] = {45, 41, 48, 43};  // A, F, C, G
const int kChordThirds[4] = {3, 4, 4, 4};

// How strongly each voice plays in a bar: sections of 16 bars.
struct Mix {
    double kick, hats, bass, pad, lead;
};

Mix sectionMix(int bar, int totalBars)
{
    const int section = bar / 16;
    const int lastBars = totalBars - bar;
    Mix mix{};
    switch (section % 6) {
    case 0: mix = {0.0, 0.0, 0.0, 1.0, 0.0}; break;
    case 1: mix = {1.0, 0.0, 0.8, 1.0, 0.0}; break;
    case 2: mix = {1.0, 1.0, 1.0, 0.8, 0.6}; break;
    case 3: mix = {0.0, 0.6, 0.8, 1.0, 0.8}; break;
    case 4: mix = {1.0, 1.0, 1.0, 1.0, 1.0}; break;
    default: mix = {0.6, 0.4, 0.6, 1.0, 0.3}; break;
    }
    if (lastBars <= 8)
        mix = {0.0, 0.0, 0.0, double(lastBars) / 8.0, 0.0};
    return mix;
}

std::vector<float> synthesise(double seconds)
{
    const size_t count = size_t(seconds * kRate);
    std::vector<float> out(count, 0.0f);
    const double beat = 60.0 / kBpm;
    const double bar = 4.0 * beat;
    const int totalBars = int(seconds / bar) + 1;
    Noise noise;
    double padPhase[3] = {};
    double bassPhase = 0.0;
    double leadPhase = 0.0;
    double lowpass = 0.0;
    double hatState = 0.0;

    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        const int barIndex = int(t / bar);
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const int eighth = int(std::fmod(t, bar) / (beat / 2.0));
        const int chord = (barIndex / 2) % 4;
        const Mix mix = sectionMix(barIndex, totalBars);
        const double fadeIn = std::min(1.0, t / 4.0);

        // Kick: a falling sine with a quick decay on every beat.
        const double kickFreq = 45.0 + 90.0 * std::exp(-inBeat * 30.0);
        const double kick = std::sin(2.0 * kPi * kickFreq * inBeat) * std::exp(-inBeat * 9.0);

        // Hats: high-passed noise on the off-beats.
        const double white = noise.next();
        hatState = 0.6 * hatState + 0.4 * white;
        const double hatEnv = (eighth % 2 == 1) ? std::exp(-inEighth * 60.0) : 0.0;
        const double hats = (white - hatState) * hatEnv;

        // Bass: a square-ish wave through a one-pole filter, eighth notes.
        const int bassNote = kChordRoots[chord] - 12 + ((eighth % 4 == 3) ? 7 : 0);
        bassPhase += midiToHz(bassNote) / kRate;
        const double bassRaw = std::fmod(bassPhase, 1.0) < 0.5 ? 1.0 : -1.0;
        lowpass += 0.08 * (bassRaw - lowpass);
        const double bass = lowpass * (0.4 + 0.6 * std::exp(-inEighth * 8.0));

        // Pad: three detuned triangle voices of the chord, slow swell.
        double pad = 0.0;
        const int padNotes[3] = {kChordRoots[chord] + 12, kChordRoots[chord] + 12 + kChordThirds[chord],
                                 kChordRoots[chord] + 19};
        for (int v = 0; v < 3; ++v) {
            padPhase[v] += midiToHz(padNotes[v] + 0.05 * v) / kRate;
            const double p = std::fmod(padPhase[v], 1.0);
            pad += 4.0 * std::abs(p - 0.5) - 1.0;
        }
        pad *= (0.6 + 0.4 * std::sin(2.0 * kPi * t / (bar * 2.0))) / 3.0;

        // Lead: an arpeggio over the chord, sixteenth notes with a soft sine.
        const int step = int(std::fmod(t, bar) / (beat / 4.0)) % 8;
        const int arp[8] = {0, 7, 12, kChordThirds[chord] + 12, 19, 12, 7, kChordThirds[chord]};
        leadPhase += midiToHz(kChordRoots[chord] + 24 + arp[step]) / kRate;
        const double inSixteenth = std::fmod(t, beat / 4.0);
        const double lead = std::sin(2.0 * kPi * leadPhase) * std::exp(-inSixteenth * 14.0);

        const double sample = fadeIn * (0.55 * mix.kick * kick + 0.12 * mix.hats * hats + 0.25 * mix.bass * bass +
                                        0.22 * mix.pad * pad + 0.12 * mix.lead * lead);
        out[i] = float(std::tanh(sample * 1.2) * 0.8);
    }
    return out;
}

// 16-bit stereo PCM: the player's device format, so the track loads without
// decoding or conversion (a compressed or mono file costs a second at start-up).
bool writeWav(const char* path, const std::vector<float>& samples)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    const uint32_t channels = 2;
    const uint32_t dataBytes = uint32_t(samples.size()) * channels * 2;
    auto put32 = [file](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, file);
    };
    auto put16 = [file](uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, file);
    };
    std::fwrite("RIFF", 1, 4, file);
    put32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(1);  // PCM
    put16(uint16_t(channels));
    put32(kRate);
    put32(kRate * channels * 2);
    put16(uint16_t(channels * 2));
    put16(16);
    std::fwrite("data", 1, 4, file);
    put32(dataBytes);
    std::vector<uint8_t> frames;
    frames.reserve(samples.size() * channels * 2);
    for (float sample : samples) {
        const int16_t value = int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        for (uint32_t c = 0; c < channels; ++c) {
            frames.push_back(uint8_t(uint16_t(value)));
            frames.push_back(uint8_t(uint16_t(value) >> 8));
        }
    }
    std::fwrite(frames.data(), 1, frames.size(), file);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_music <output.wav> [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 330.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "the length must be positive\n");
        return 2;
    }
    return writeWav(argv[1], synthesise(seconds)) ? 0 : 1;
}
