// vokrin-testvoice OUT.wav [SAMPLE_RATE [SECONDS [CHANNELS]]]: writes the demo's sung phrase, its
// notes 30 to 45 cents off pitch, as a 32-bit float WAV. With SECONDS the phrase's notes repeat
// until the voice lasts that long (cut there); with CHANNELS 2 the second channel is the same voice
// as a second microphone would take it, 0.25 ms later and 1 dB quieter.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "testvoice.h"
#include "wav.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: vokrin-testvoice OUT.wav [SAMPLE_RATE [SECONDS [CHANNELS]]]\n");
        return 64;
    }
    zbaudio::TestVoiceOptions options;
    if (argc > 2) options.sampleRate = std::atoi(argv[2]);
    if (options.sampleRate < 8000 || options.sampleRate > 384000) {
        std::fprintf(stderr, "vokrin-testvoice: sample rate out of range\n");
        return 64;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0.0;
    if (argc > 3 && !(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "vokrin-testvoice: length out of range (0 to 3600 seconds)\n");
        return 64;
    }
    const int channels = argc > 4 ? std::atoi(argv[4]) : 1;
    if (channels != 1 && channels != 2) {
        std::fprintf(stderr, "vokrin-testvoice: 1 or 2 channels\n");
        return 64;
    }

    std::vector<zbaudio::SungNote> notes = zbaudio::demoPhrase();
    if (seconds > 0.0) {
        const std::vector<zbaudio::SungNote> phrase = notes;
        double total = 0.0;
        for (const zbaudio::SungNote& n : notes) total += n.seconds + options.restSeconds;
        for (size_t k = 0; total < seconds; ++k) {
            notes.push_back(phrase[k % phrase.size()]);
            total += notes.back().seconds + options.restSeconds;
        }
    }
    std::vector<float> voice = zbaudio::makeSungVoice(notes, options);
    if (seconds > 0.0) voice.resize(size_t(std::lround(seconds * options.sampleRate)), 0.0f);

    zbaudio::Wav wav;
    wav.sampleRate = options.sampleRate;
    wav.channels = channels;
    if (channels == 1) {
        wav.samples = std::move(voice);
    } else {
        const size_t delay = size_t(std::lround(0.00025 * options.sampleRate));
        const float gain = float(std::pow(10.0, -1.0 / 20.0));
        wav.samples.resize(voice.size() * 2);
        for (size_t i = 0; i < voice.size(); ++i) {
            wav.samples[2 * i] = voice[i];
            wav.samples[2 * i + 1] = i >= delay ? gain * voice[i - delay] : 0.0f;
        }
    }
    if (!zbaudio::writeWav(argv[1], wav)) {
        std::fprintf(stderr, "vokrin-testvoice: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
