// vokrin-testvoice OUT.wav [SAMPLE_RATE]: writes the demo's sung phrase, its notes 30 to 45 cents
// off pitch, as a mono 32-bit float WAV.
#include <cstdio>
#include <cstdlib>

#include "testvoice.h"
#include "wav.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vokrin-testvoice OUT.wav [SAMPLE_RATE]\n");
        return 64;
    }
    zbaudio::TestVoiceOptions options;
    if (argc > 2) options.sampleRate = std::atoi(argv[2]);
    if (options.sampleRate < 8000 || options.sampleRate > 384000) {
        std::fprintf(stderr, "vokrin-testvoice: sample rate out of range\n");
        return 64;
    }
    zbaudio::Wav wav;
    wav.sampleRate = options.sampleRate;
    wav.channels = 1;
    wav.samples = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
    if (!zbaudio::writeWav(argv[1], wav)) {
        std::fprintf(stderr, "vokrin-testvoice: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
