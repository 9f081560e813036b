#pragma once
// Minimal WAV reading and writing for tools and tests: PCM 16/24/32-bit and IEEE float 32/64-bit,
// any channel count; samples are handed over interleaved as floats.
#include <cstdint>
#include <string>
#include <vector>

namespace zbaudio {

struct Wav {
    int sampleRate = 48000;
    int channels = 1;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Returns false and sets error when the file cannot be read or is not a WAV this reader knows.
bool readWav(const std::string& path, Wav& out, std::string& error);
// Writes 32-bit float WAV. Returns false when the file cannot be written.
bool writeWav(const std::string& path, const Wav& wav);

}  // namespace zbaudio
