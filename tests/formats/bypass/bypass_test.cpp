// The bypass of the formats whose bypass the plug-in carries out itself (the VST3 bypass
// parameter, the AAX master bypass), one table over format, rate, host block size and channel
// layout: a sung phrase with the bypass switched on and off at drawn frames. Bypassed, each
// output channel is its input delayed by exactly the latency the plug-in reported, so that a host
// that compensates latency keeps the voice in time; every switch fades, so the output never steps
// further than the voice itself does; the engine resumes without what it heard before the bypass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "formats/bypass/rig.h"
#include "support/voice.h"

namespace zbtest {
namespace {

enum class Format { VST3, AAX };

const char* nameOf(Format f) { return f == Format::VST3 ? "VST3" : "AAX"; }

std::unique_ptr<BypassRig> makeRig(Format f, int32_t channels, double rate, int32_t maxBlock) {
#ifdef ZBTEST_BYPASS_VST3
  if (f == Format::VST3) return makeVST3BypassRig(channels, rate, maxBlock);
#endif
  return makeAAXBypassRig(channels, rate, maxBlock);
}

// Three notes with rests between them, about 1.7 s in all.
Phrase phraseAt(double rate) {
  PhraseOptions o;
  o.sampleRate = rate;
  o.seed = 83;
  o.notes = 3;
  o.minSeconds = 0.3;
  o.maxSeconds = 0.4;
  o.minRest = 0.3;
  o.maxRest = 0.35;
  o.leadSeconds = 0.1;
  o.tailSeconds = 0.1;
  return singPhrase(o);
}

struct Toggle {
  size_t frame;
  bool bypass;
};

size_t draw(std::mt19937& random, size_t from, size_t to) {
  EXPECT_LT(from, to);
  return std::uniform_int_distribution<size_t>(from, std::max(from, to))(random);
}

TEST(Bypass, DelaysByTheLatencyAndFadesAtEverySwitch) {
  std::vector<Format> formats = {Format::AAX};
#ifdef ZBTEST_BYPASS_VST3
  formats.insert(formats.begin(), Format::VST3);
#endif
  const double rates[] = {44100.0, 48000.0, 96000.0};
  const int32_t blocks[] = {1, 64, 4096};
  uint32_t row = 0;
  for (double rate : rates) {
    const Phrase phrase = phraseAt(rate);
    const size_t total = phrase.samples.size();
    const auto seconds = [rate](double s) { return size_t(s * rate); };
    for (Format format : formats) {
      for (int32_t block : blocks) {
        for (int32_t channels : {1, 2}) {
          ++row;
          SCOPED_TRACE(testing::Message() << nameOf(format) << " " << rate << " Hz, blocks of " << block << ", "
                                          << channels << " channel(s)");
          std::unique_ptr<BypassRig> rig = makeRig(format, channels, rate, block);
          const int32_t latency = rig->latency();
          ASSERT_GT(latency, 0);
          const size_t delay = size_t(latency);
          const size_t fade = size_t(std::lround(rate * 0.01));
          const size_t warmUp = 2 * delay;  // the engine runs unheard before it fades in again
          const size_t hostBlock = size_t(block);

          // The second channel is the voice inverted and lower: a channel mixed up shows.
          std::vector<std::vector<float>> in(size_t(channels), phrase.samples);
          if (channels == 2)
            for (float& s : in[1]) s *= -0.7f;
          std::vector<std::vector<float>> out(size_t(channels), std::vector<float>(total, 0.0f));

          // On in the first note; off in the rest after it, far enough from the note that the
          // engine would have nothing to play but what it held (the stale check); on in the
          // second note and off again within it (a resume in the voice); on in the third for good.
          ASSERT_GE(phrase.notes.size(), 3u);
          ASSERT_GE(phrase.rests.size(), 3u);
          const Rest& rest = phrase.rests[1];  // rests[0] is the lead
          ASSERT_EQ(rest.start, phrase.notes[0].end);
          std::mt19937 random(row);
          const PhraseNote* notes = phrase.notes.data();
          std::vector<Toggle> toggles;
          toggles.push_back({draw(random, notes[0].start + seconds(0.08), notes[0].end - seconds(0.1)), true});
          const size_t restFrom = rest.start + delay + fade + seconds(0.03) + hostBlock;
          toggles.push_back({draw(random, restFrom, rest.end - warmUp - delay - fade - hostBlock), false});
          toggles.push_back({draw(random, notes[1].start + seconds(0.03), notes[1].start + seconds(0.1)), true});
          toggles.push_back({draw(random, toggles[2].frame + seconds(0.13), notes[1].end - seconds(0.02)), false});
          toggles.push_back({draw(random, notes[2].start + seconds(0.05), notes[2].end - seconds(0.1)), true});

          // Where each switch may take effect: from the start of the host block that carries it
          // to the start of the next one (a VST3 point is applied at a chunk's first frame).
          std::vector<std::pair<size_t, size_t>> windows;
          size_t next = 0;
          std::vector<float*> inPointers(in.size()), outPointers(out.size());
          for (size_t start = 0; start < total; start += hostBlock) {
            const size_t frames = std::min(hostBlock, total - start);
            int32_t toggleAt = -1;
            bool bypass = false;
            if (next < toggles.size() && toggles[next].frame < start + frames) {
              toggleAt = int32_t(toggles[next].frame - start);
              bypass = toggles[next].bypass;
              windows.push_back({start, start + hostBlock});
              ++next;
              ASSERT_FALSE(next < toggles.size() && toggles[next].frame < start + frames);
            }
            for (int32_t c = 0; c < channels; ++c) {
              inPointers[size_t(c)] = in[size_t(c)].data() + start;
              outPointers[size_t(c)] = out[size_t(c)].data() + start;
            }
            rig->run(inPointers.data(), outPointers.data(), int32_t(frames), toggleAt, bypass);
          }
          ASSERT_EQ(windows.size(), toggles.size());
          EXPECT_EQ(rig->latency(), latency) << "the bypass does not change the latency";

          // Nothing but finite samples.
          for (int32_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < total; ++i) ASSERT_TRUE(std::isfinite(out[size_t(c)][i])) << c << ", " << i;

          // Settled bypass: the input delayed by the reported latency, exactly.
          size_t wrong = 0;
          double worst = 0.0;
          for (size_t k = 0; k < toggles.size(); k += 2) {
            const size_t from = windows[k].second + fade;
            const size_t to = k + 1 < toggles.size() ? windows[k + 1].first : total;
            for (int32_t c = 0; c < channels; ++c) {
              for (size_t i = from; i < to; ++i) {
                const float want = i >= delay ? in[size_t(c)][i - delay] : 0.0f;
                if (out[size_t(c)][i] != want) {
                  ++wrong;
                  worst = std::max(worst, double(std::fabs(out[size_t(c)][i] - want)));
                }
              }
            }
          }
          EXPECT_EQ(wrong, 0u) << "bypassed samples off the delayed input, by up to " << worst;

          // Steps across each switch and its fade. A fade's step is a mix of the two signals' own
          // steps plus the fade's own slope times their distance; the voice processed (pulled onto
          // the notes, its level set by the preset) steps up to some 15 % further than the voice,
          // so the bound is the larger of the two plus that slope at full scale: 2 / fade frames.
          const auto largestStep = [&](const std::vector<std::vector<float>>& s, size_t from, size_t to) {
            double step = 0.0;
            for (const std::vector<float>& channel : s)
              for (size_t i = std::max<size_t>(from, 1); i < std::min(to, total); ++i)
                step = std::max(step, double(std::fabs(channel[i] - channel[i - 1])));
            return step;
          };
          const double voiceStep = largestStep(in, 0, total);
          double processedStep = largestStep(out, 0, windows[0].first);
          for (size_t k = 1; k + 1 < toggles.size(); k += 2)
            processedStep =
                std::max(processedStep, largestStep(out, windows[k].second + warmUp + fade, windows[k + 1].first));
          double switchStep = 0.0;
          for (size_t k = 0; k < toggles.size(); ++k) {
            const size_t settled = windows[k].second + fade + (toggles[k].bypass ? 0 : warmUp) + 1;
            switchStep = std::max(switchStep, largestStep(out, windows[k].first, settled));
          }
          EXPECT_LE(switchStep, std::max(voiceStep, processedStep) + 2.0 / double(fade))
              << "the voice steps by up to " << voiceStep << ", processed by up to " << processedStep;

          // No drop-out across a switch: in every 2.5 ms of a switch and its fade, the output
          // reaches at least 0.15 of the delayed input's peak there. A resume must not fade to an
          // engine that has yet to play anything (that gives 0); the processed voice itself comes
          // down to about 0.3 of the input's peak in places (the preset's output gain, a note's
          // onset through the engine).
          const size_t piece = size_t(std::lround(rate * 0.0025));
          double weakest = 1.0;
          for (size_t k = 0; k < toggles.size(); ++k) {
            const size_t settled = std::min(total, windows[k].second + fade + (toggles[k].bypass ? 0 : warmUp) + 1);
            for (size_t from = windows[k].first; from + piece <= settled; from += piece) {
              for (int32_t c = 0; c < channels; ++c) {
                float heard = 0.0f, delayed = 0.0f;
                for (size_t i = from; i < from + piece; ++i) {
                  heard = std::max(heard, std::fabs(out[size_t(c)][i]));
                  if (i >= delay) delayed = std::max(delayed, std::fabs(in[size_t(c)][i - delay]));
                }
                if (delayed > 0.05f) weakest = std::min(weakest, double(heard / delayed));
              }
            }
          }
          EXPECT_GE(weakest, 0.15) << "a drop-out at a switch";

          // The resume in the rest: the engine, cleared, has heard only silence since.
          double stale = 0.0;
          for (const std::vector<float>& channel : out)
            for (size_t i = windows[1].first; i < windows[1].second + warmUp + fade + delay; ++i)
              stale = std::max(stale, double(std::fabs(channel[i])));
          EXPECT_LE(stale, 1e-4) << "stale output after the resume in the rest";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zbtest
