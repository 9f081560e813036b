/*
 * Synthesises a voice of known pitch. For each note, a phase-accumulated source of harmonics at
 * 1/k, bent by a scoop and a vibrato in cents, is gated by an attack and release envelope and
 * mixed with a little noise. It then passes through three formant resonators in parallel, and the
 * whole buffer is scaled to the requested peak. The resonators and the phase persist across notes
 * and rests, so notes join without a phase jump and the formants ring out into each rest.
 */
#include "testvoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zbaudio {
namespace {

// Two-pole resonator (constant peak gain band-pass), the classic formant filter.
struct Resonator {
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0, x1 = 0, x2 = 0;
    // Poles at radius r = exp(-pi bandwidth / rate) at the centre frequency; b0 times (x - x2)
    // puts zeros at DC and Nyquist.
    void set(double freq, double bandwidth, double sampleRate) {
        double r = std::exp(-M_PI * bandwidth / sampleRate);
        a1 = -2.0 * r * std::cos(2.0 * M_PI * freq / sampleRate);
        a2 = r * r;
        b0 = (1.0 - r * r) * 0.5;
    }
    double process(double x) {
        double y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

std::vector<SungNote> demoPhrase() {
    return {{57, 37.0, 1.0}, {60, -30.0, 1.0}, {64, 45.0, 1.0}, {67, -42.0, 1.0}, {62, 35.0, 1.0}};
}

std::vector<float> makeSungVoice(const std::vector<SungNote>& notes, const TestVoiceOptions& o) {
    const double sr = o.sampleRate;
    std::vector<double> out;
    Resonator formants[3];
    const double freqs[3] = {700.0, 1220.0, 2600.0};
    const double widths[3] = {110.0, 120.0, 160.0};
    const double gains[3] = {1.0, 0.6, 0.3};
    for (int i = 0; i < 3; ++i) formants[i].set(freqs[i], widths[i], sr);
    double phase = 0.0;
    uint32_t noise = 12345;
    for (const SungNote& note : notes) {
        size_t n = size_t(note.seconds * sr);
        size_t rest = size_t(o.restSeconds * sr);
        // MIDI 57 with +37 cents gives 220 * 2^(37/1200), about 224.8 Hz.
        double steady = 440.0 * std::pow(2.0, (note.midiNote - 69) / 12.0 + note.cents / 1200.0);
        for (size_t i = 0; i < n + rest; ++i) {
            // t restarts at each note, so the scoop and the 0.3 s vibrato fade-in begin again for
            // every note.
            double t = double(i) / sr;
            double env = 0.0;
            if (i < n) {
                double attack = std::min(1.0, t / 0.04);
                double release = std::min(1.0, (note.seconds - t) / 0.06);
                env = std::max(0.0, std::min(attack, release));
            }
            double scoop = t < o.scoopSeconds ? o.scoopCents * (1.0 - t / o.scoopSeconds) : 0.0;
            double vib = o.vibratoCents * std::sin(2.0 * M_PI * o.vibratoHz * t) * std::min(1.0, t / 0.3);
            double f0 = steady * std::pow(2.0, (scoop + vib) / 1200.0);
            phase += f0 / sr;
            phase -= std::floor(phase);
            double src = 0.0;
            // Harmonics stop below 0.45 of the rate so none alias: 96 of them at 224.8 Hz and 48
            // kHz.
            int harmonics = int(0.45 * sr / f0);
            for (int k = 1; k <= harmonics; ++k) src += std::sin(2.0 * M_PI * k * phase) / k;
            noise = noise * 1664525u + 1013904223u;
            double breath = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.002;
            double x = src * env + breath * env;
            double y = 0.0;
            for (int f = 0; f < 3; ++f) y += gains[f] * formants[f].process(x);
            out.push_back(y);
        }
    }
    double peak = 0.0;
    for (double v : out) peak = std::max(peak, std::fabs(v));
    std::vector<float> result(out.size());
    // An all-silent output (peak 0) stays silent instead of dividing by zero.
    double g = peak > 0.0 ? o.peak / peak : 0.0;
    for (size_t i = 0; i < out.size(); ++i) result[i] = float(out[i] * g);
    return result;
}

}  // namespace zbaudio
