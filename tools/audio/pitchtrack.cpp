/*
 * Turns a mono signal into a pitch track and summarises how far its steady frames sit from equal
 * temperament. trackPitch slides a 30 ms window by 10 ms and runs YIN on each frame, computing
 * each lag's squared difference directly. deviationFromNotes takes that track, keeps only frames
 * whose neighbours agree, folds each into its offset from the nearest note and reports quantiles
 * of those offsets.
 */
#include "pitchtrack.h"

#include <algorithm>
#include <cmath>

namespace zbaudio {

std::vector<PitchFrame> trackPitch(const std::vector<float>& x, int sampleRate) {
    const double sr = sampleRate;
    const int window = int(std::lround(0.03 * sr));
    const int hop = int(std::lround(0.01 * sr));
    // Lags span 1000 Hz down to 60 Hz; at 48 kHz the window is 1440 samples, the hop 480, and lags
    // run from 48 to 800.
    const int minLag = int(sr / 1000.0);
    const int maxLag = int(sr / 60.0);
    const double threshold = 0.12;
    std::vector<PitchFrame> track;
    std::vector<double> d(size_t(maxLag) + 2);
    // Stopping before start + window + maxLag + 1 reaches the end keeps the lag maxLag + 1
    // comparison, which the parabola needs, inside x.
    for (size_t start = 0; start + size_t(window + maxLag) + 1 < x.size(); start += size_t(hop)) {
        double energy = 0.0;
        for (int i = 0; i < window; ++i) energy += double(x[start + size_t(i)]) * x[start + size_t(i)];
        PitchFrame frame{(double(start) + window / 2.0) / sr, 0.0};
        if (energy / window < 1e-7) {
            track.push_back(frame);
            continue;
        }
        d[0] = 1.0;
        double running = 0.0;
        for (int lag = 1; lag <= maxLag + 1; ++lag) {
            double s = 0.0;
            const float* a = x.data() + start;
            const float* b = a + lag;
            for (int i = 0; i < window; ++i) {
                double diff = double(a[i]) - double(b[i]);
                s += diff * diff;
            }
            running += s;
            d[size_t(lag)] = running > 0.0 ? s * lag / running : 1.0;
        }
        // A frame whose normalised difference never drops under the threshold keeps 0 Hz,
        // unvoiced.
        int best = -1;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            if (d[size_t(lag)] < threshold) {
                while (lag + 1 <= maxLag && d[size_t(lag + 1)] < d[size_t(lag)]) ++lag;
                best = lag;
                break;
            }
        }
        if (best > 0) {
            double a = d[size_t(best - 1)], b = d[size_t(best)], c = d[size_t(best + 1)];
            double den = a - 2.0 * b + c;
            double shift = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
            frame.hz = sr / (best + std::clamp(shift, -0.5, 0.5));
        }
        track.push_back(frame);
    }
    return track;
}

DeviationReport deviationFromNotes(const std::vector<PitchFrame>& track, double skipSeconds, double a4) {
    auto voiced = [](double hz) { return hz >= 50.0 && hz <= 2000.0; };
    auto cents = [a4](double hz) { return 1200.0 * std::log2(hz / a4); };
    std::vector<double> dev;
    for (size_t i = 0; i < track.size(); ++i) {
        if (track[i].seconds < skipSeconds || !voiced(track[i].hz)) continue;
        // Frames without two neighbours on each side cannot be judged steady and are dropped.
        if (i < 2 || i + 2 >= track.size()) continue;
        bool steady = true;
        for (size_t j = i - 2; j <= i + 2; ++j) {
            if (!voiced(track[j].hz) || std::fabs(cents(track[j].hz) - cents(track[i].hz)) > 25.0) steady = false;
        }
        if (!steady) continue;
        double c = cents(track[i].hz);
        // Folds to the nearest note: c = 237 rounds to 2 hundreds, leaving +37; the result lies in
        // -50 to +50.
        dev.push_back(c - 100.0 * std::round(c / 100.0));
    }
    DeviationReport r;
    r.frames = int(dev.size());
    if (dev.empty()) return r;
    std::vector<double> absdev(dev.size());
    for (size_t i = 0; i < dev.size(); ++i) absdev[i] = std::fabs(dev[i]);
    std::sort(absdev.begin(), absdev.end());
    std::sort(dev.begin(), dev.end());
    // Nearest-rank quantile: for 10 values, p = 0.95 gives lround(8.55) = 9, the largest; the
    // median of an even count is the upper middle value.
    auto q = [](const std::vector<double>& v, double p) {
        return v[std::min(v.size() - 1, size_t(std::lround(p * double(v.size() - 1))))];
    };
    r.medianAbs = q(absdev, 0.5);
    r.p95Abs = q(absdev, 0.95);
    r.medianSigned = q(dev, 0.5);
    return r;
}

}  // namespace zbaudio
