#pragma once
// A 16-bit stereo PCM WAV file of the given length, all silence.

#include <cstdint>
#include <string>

inline std::string silentWav(double seconds, uint32_t rate = 44100)
{
    const uint32_t dataSize = uint32_t(seconds * rate) * 4;
    std::string wav;
    const auto put = [&wav](uint32_t value, int bytes) {
        wav.append(reinterpret_cast<const char*>(&value), size_t(bytes));
    };
    wav += "RIFF";
    put(36 + dataSize, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM, 2 channels of 16 bits
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    wav += "data";
    put(dataSize, 4);
    wav.append(dataSize, '\0');
    return wav;
}
