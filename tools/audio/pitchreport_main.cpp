// vokrin-pitchreport [--max-median CENTS] LABEL=FILE.wav ...: prints, for each file, how far its
// steady voiced frames sit from the nearest equal-tempered note (first channel). With
// --max-median, exits 1 when the LAST file's median is above the limit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pitchtrack.h"
#include "wav.h"

int main(int argc, char** argv) {
    double maxMedian = -1.0;
    int status = 0;
    zbaudio::DeviationReport last;
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--max-median") && i + 1 < argc) {
            maxMedian = std::atof(argv[++i]);
            continue;
        }
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        std::string label = eq == std::string::npos ? arg : arg.substr(0, eq);
        std::string path = eq == std::string::npos ? arg : arg.substr(eq + 1);
        zbaudio::Wav wav;
        std::string error;
        if (!zbaudio::readWav(path, wav, error)) {
            std::fprintf(stderr, "vokrin-pitchreport: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::vector<float> mono(wav.frames());
        for (size_t f = 0; f < mono.size(); ++f) mono[f] = wav.samples[f * size_t(wav.channels)];
        last = zbaudio::deviationFromNotes(zbaudio::trackPitch(mono, wav.sampleRate));
        any = true;
        std::printf("%-10s distance from the nearest note: median %5.1f cents, 95th percentile %5.1f cents"
                    " (%d steady frames)\n",
                    label.c_str(), last.medianAbs, last.p95Abs, last.frames);
    }
    if (!any) {
        std::fprintf(stderr, "usage: vokrin-pitchreport [--max-median CENTS] LABEL=FILE.wav ...\n");
        return 64;
    }
    if (maxMedian >= 0.0 && (last.frames == 0 || last.medianAbs > maxMedian)) status = 1;
    return status;
}
