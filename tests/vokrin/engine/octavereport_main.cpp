// vokrin-octavereport: with a MIDI note held on each sung note (the note the singer aims at, as a
// guide track plays it), how often "Hard Tune" puts a note out an octave (or more, or a twelfth)
// off that note, per kind of voice, engine and rate; and how soon legato steps land on the new
// note. Runs VokrinClient in-process, one phrase per thread.
//
//   vokrin-octavereport [--kinds K,...] [--engines 0,0.5,1] [--rates 44100,48000,96000]
//                       [--seeds 1-6] [--pairs N] [--jobs N] [--notes]
//
// Kinds (each phrase six notes A2 to A5 of 0.6 to 1.2 s, rests of 0.1 to 0.3 s, vowels drawn):
//   clean        jitter 0.5 %, shimmer 5-8 %
//   rough        jitter 2-3 %, shimmer 15-20 %
//   breathy      breath noise 5-10 dB below the voice
//   reverberant  a room whose reverberation dies 60 dB in 1.5-3 s, 0-6 dB below the direct sound
//   doubled      a second take of the line (its own jitter, shimmer and drift), 5-15 cents off,
//                10-30 ms later, 1-4 dB quieter
//   bleed        another line underneath, a harmonic tone E2 to E4, 10-18 dB below the voice
// A note is off its octave where its held part (150 ms in to 50 ms before its end) holds 3 dB more
// between the held note's harmonics (half or a third of the way) than the voice as sung holds
// between its own (-17 dB at least) and the note meter's median lies 600 cents or more below the
// note (an octave or a twelfth below it), or its odd harmonics lie 10 dB further down than the
// voice's (-25 dB at least; an octave above), or in one 0.1 s frame they lie 10 dB further down
// than in the voice's weakest (an octave above for a moment): the measures of the MIDI note held
// tests (which do not ask for the median, a voice out of tune being a fault there too). The pitch
// detector alone is counted too: the share of
// held frames it reads an octave, two or a twelfth off the sung pitch, and the notes it reads so
// for a twentieth of their frames or more.
//
// Legato pairs (--pairs per engine and rate, 60 by default): a note of 0.5 to 0.8 s, a glide of
// 60 to 120 ms, a note 1 to 7 semitones up or down for 0.7 s (C3 to E5, 0 to 40 cents off,
// vowels drawn), the first note held from the first frame, released where the glide begins, the
// second pressed where it ends. Settle: from the glide's end until the output sits within 10
// cents of the new note for 0.1 s (50 ms frames every 5 ms, up to 0.3 s); a step is off its
// octave where the 150 ms from 40 ms after the glide's end hold an octave or a twelfth as above.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/draw.h"
#include "voice_support.h"

namespace {

using voicetest::percentile;
using voicetest::seedsOf;
using voicetest::split;

using voicetest::NoteOctave;

const char* const kKinds[] = {"clean", "rough", "breathy", "reverberant", "doubled", "bleed"};
constexpr int kKindCount = 6;

// A legato pair: two notes joined by a glide.
zbtest::Phrase pairOf(int rate, uint32_t seed) {
  zbtest::Draw d = voicetest::reportDraw(uint64_t(seed) * 977u + 11u);
  zbtest::PhraseOptions o;
  o.sampleRate = rate;
  o.seed = seed;
  o.jitter = 0.005;
  o.minGlide = 0.06;
  o.maxGlide = 0.12;
  o.leadSeconds = 0.1;
  o.tailSeconds = 0.1;
  const int first = d.integer(48, 76);
  int step = d.integer(1, 7) * (d.integer(0, 1) ? 1 : -1);
  if (first + step < 48 || first + step > 76) step = -step;
  auto cents = [&] { return d.between(0.0, 40.0) * (d.integer(0, 1) ? 1.0 : -1.0); };
  o.sung = {{first, cents(), d.between(0.5, 0.8)}, {first + step, cents(), 0.7}};
  return zbtest::singPhrase(o);
}

// Off its octave (see the head of this file): below it (power between the note's harmonics, the
// meter's median 600 cents or more below the note, the meter then on a fundamental half or a third
// of the note's), or above it (its odd harmonics missing, over the note or for a moment).
bool offOctave(const NoteOctave& out, const NoteOctave& in) {
  const bool below = out.belowDb > std::max(-17.0, in.belowDb + 3.0) && out.medianCents <= -600.0;
  return below || out.oddDb < std::min(-25.0, in.oddDb - 10.0) || out.worstOddDb < in.worstOddDb - 10.0;
}

struct NoteFigure {
  int note = 0;
  double cents = 0.0;
  NoteOctave out, in;
  bool off = false;
  int detectorFrames = 0, detectorOff = 0;
};

struct Job {
  bool pair = false;
  int kind = 0, engine = 0, rate = 0;
  uint32_t seed = 0;
  std::vector<NoteFigure> notes;  // pair: the second
  double settle = 0.0;            // pair
  bool stepOff = false;           // pair
};

void runJob(Job& j) {
  const zbtest::Phrase p = j.pair ? pairOf(j.rate, j.seed) : voicetest::octavePhrase(j.kind, j.rate, j.seed);
  const std::vector<float> out =
      voicetest::correctVoiceToNotes(p.samples, j.rate, j.engine, 1, voicetest::guideNotes(p));
  const size_t in = size_t(0.15 * j.rate), before = size_t(0.05 * j.rate);
  // The detector alone, note by note.
  const std::vector<voicetest::DetectorReading> detector = voicetest::readDetectorByNote(p, j.rate, j.engine, 1);
  for (size_t k = j.pair ? 1 : 0; k < p.notes.size(); ++k) {
    const zbtest::PhraseNote& n = p.notes[k];
    NoteFigure f;
    f.note = n.note;
    f.cents = n.cents;
    f.out = voicetest::readNoteOctave(out, n.start + in, n.end - before, j.rate, n.note);
    f.in = voicetest::readNoteOctave(p.samples, n.start + in, n.end - before, j.rate, n.note + n.cents / 100.0);
    f.off = offOctave(f.out, f.in);
    f.detectorFrames = detector[k].frames;
    f.detectorOff = detector[k].octave + detector[k].twelfth;
    j.notes.push_back(f);
  }
  if (j.pair) {
    const zbtest::PhraseNote& n = p.notes[1];
    j.settle = voicetest::stepSettleSeconds(out, n.start, n.end - before, j.rate, n.note);
    const size_t from = n.start + size_t(0.04 * j.rate), to = n.start + size_t(0.19 * j.rate);
    j.stepOff = offOctave(voicetest::readNoteOctave(out, from, to, j.rate, n.note),
                          voicetest::readNoteOctave(p.samples, from, to, j.rate, n.note + n.cents / 100.0));
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: vokrin-octavereport [--kinds K,...] [--engines 0,0.5,1] [--rates 44100,48000,96000]\n"
               "                           [--seeds 1-6] [--pairs N] [--jobs N] [--notes]\n"
               "kinds: clean rough breathy reverberant doubled bleed (none: legato pairs only)\n");
  return 64;
}

const char* engineName(int e) { return e == 0 ? "0" : e == 1 ? "0.5" : "1"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> kinds, engines = {0, 1, 2}, rates = {44100, 48000, 96000};
  std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6};
  int pairs = 60;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool notes = false, kindsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--kinds" && hasValue) {
      kindsGiven = true;
      for (const std::string& name : split(argv[++i])) {
        int k = 0;
        while (k < kKindCount && name != kKinds[k]) ++k;
        if (k == kKindCount && name != "none") return usage();
        if (k < kKindCount) kinds.push_back(k);
      }
    } else if (a == "--engines" && hasValue) {
      engines.clear();
      for (const std::string& e : split(argv[++i])) {
        const double v = std::atof(e.c_str());
        if (v != 0.0 && v != 0.5 && v != 1.0) return usage();
        engines.push_back(int(std::lround(2.0 * v)));
      }
    } else if (a == "--rates" && hasValue) {
      rates.clear();
      for (const std::string& r : split(argv[++i])) rates.push_back(std::atoi(r.c_str()));
    } else if (a == "--seeds" && hasValue) {
      seeds = seedsOf(argv[++i]);
    } else if (a == "--pairs" && hasValue) {
      pairs = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--jobs" && hasValue) {
      jobs = unsigned(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--notes") {
      notes = true;
    } else {
      return usage();
    }
  }
  if (!kindsGiven) {
    for (int k = 0; k < kKindCount; ++k) kinds.push_back(k);
  }
  for (int r : rates) {
    if (r < 8000 || r > 384000) return usage();
  }
  if (engines.empty() || rates.empty()) return usage();

  std::vector<Job> all;
  for (int e : engines) {
    for (int r : rates) {
      // The pairs first: they are short, the phrases fill in after them.
      for (int k = 0; k < pairs; ++k) {
        Job j;
        j.pair = true;
        j.engine = e;
        j.rate = r;
        j.seed = uint32_t(k + 1);
        all.push_back(j);
      }
      for (int kind : kinds) {
        for (uint32_t s : seeds) {
          Job j;
          j.kind = kind;
          j.engine = e;
          j.rate = r;
          j.seed = s;
          all.push_back(j);
        }
      }
    }
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::min<size_t>(jobs, all.size()); ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < all.size();) runJob(all[i]);
    });
  }
  for (std::thread& t : workers) t.join();

  if (!kinds.empty()) {
    std::printf("Notes an octave or more, or a twelfth, off the held MIDI note (off/notes; seeds");
    for (uint32_t s : seeds) std::printf(" %u", s);
    std::printf(")\n%-12s", "kind");
    for (int e : engines) {
      for (int r : rates) {
        char head[32];
        std::snprintf(head, sizeof head, "e%s %g", engineName(e), r / 1000.0);
        std::printf(" %11s", head);
      }
      std::printf(" %9s%s", "all", " |");
    }
    std::printf("\n");
    for (int kind : kinds) {
      std::printf("%-12s", kKinds[kind]);
      for (int e : engines) {
        int offAll = 0, countAll = 0;
        for (int r : rates) {
          int off = 0, count = 0;
          for (const Job& j : all) {
            if (j.pair || j.kind != kind || j.engine != e || j.rate != r) continue;
            for (const NoteFigure& f : j.notes) {
              ++count;
              off += f.off ? 1 : 0;
            }
          }
          char cell[32];
          std::snprintf(cell, sizeof cell, "%d/%d", off, count);
          std::printf(" %11s", cell);
          offAll += off;
          countAll += count;
        }
        char cell[32];
        std::snprintf(cell, sizeof cell, "%d/%d", offAll, countAll);
        std::printf(" %9s |", cell);
      }
      std::printf("\n");
    }

    std::printf(
        "\nThe pitch detector alone: %% of held frames read an octave, two or a twelfth off the sung pitch /"
        " notes read so for 5 %% of their frames or more (every rate)\n%-12s",
        "kind");
    for (int e : engines) std::printf(" | %-18s", (std::string("engine ") + engineName(e)).c_str());
    std::printf("\n");
    for (int kind : kinds) {
      std::printf("%-12s", kKinds[kind]);
      for (int e : engines) {
        int frames = 0, off = 0, notesOff = 0, count = 0;
        for (const Job& j : all) {
          if (j.pair || j.kind != kind || j.engine != e) continue;
          for (const NoteFigure& f : j.notes) {
            frames += f.detectorFrames;
            off += f.detectorOff;
            ++count;
            notesOff += 20 * f.detectorOff >= f.detectorFrames && f.detectorFrames > 0 ? 1 : 0;
          }
        }
        char cell[48];
        std::snprintf(cell, sizeof cell, "%6.2f %4d/%-4d", 100.0 * off / std::max(frames, 1), notesOff, count);
        std::printf(" | %-18s", cell);
      }
      std::printf("\n");
    }
  }

  if (pairs > 0) {
    std::printf(
        "\nLegato steps of 1 to 7 semitones (%d pairs per engine and rate): ms from the glide's end to the new"
        " note (median, 90th percentile, worst), steps over 40 and 60 ms, steps off their octave at first\n",
        pairs);
    std::printf("%-12s %-8s %7s %7s %7s %6s %6s %6s\n", "engine", "rate", "median", "p90", "worst", ">40", ">60",
                "octave");
    auto row = [&](const char* engine, const char* rate, const std::vector<const Job*>& js) {
      std::vector<double> settle;
      int over40 = 0, over60 = 0, off = 0;
      for (const Job* j : js) {
        settle.push_back(1000.0 * j->settle);
        over40 += j->settle > 0.04 ? 1 : 0;
        over60 += j->settle > 0.06 ? 1 : 0;
        off += j->stepOff ? 1 : 0;
      }
      std::printf("%-12s %-8s %7.0f %7.0f %7.0f %6d %6d %6d\n", engine, rate, percentile(settle, 0.5),
                  percentile(settle, 0.9), percentile(settle, 1.0), over40, over60, off);
    };
    for (int e : engines) {
      std::vector<const Job*> pooled;
      for (int r : rates) {
        std::vector<const Job*> js;
        for (const Job& j : all) {
          if (j.pair && j.engine == e && j.rate == r) js.push_back(&j);
        }
        pooled.insert(pooled.end(), js.begin(), js.end());
        char rate[16];
        std::snprintf(rate, sizeof rate, "%g", r / 1000.0);
        row(engineName(e), rate, js);
      }
      row(engineName(e), "all", pooled);
    }
  }

  if (notes) {
    std::printf("\nNotes off their octave, steps over 40 ms or off their octave, notes the detector reads off\n");
    for (const Job& j : all) {
      for (const NoteFigure& f : j.notes) {
        const bool detectorOff = 20 * f.detectorOff >= f.detectorFrames && f.detectorFrames > 0;
        const bool step = j.pair && (j.settle > 0.04 || j.stepOff);
        if (!f.off && !detectorOff && !step) continue;
        std::printf(
            "%-11s e%-3s %6d seed %-3u note %d%+.0f: out below %.1f odd %.1f worst odd %.1f (in %.1f %.1f "
            "%.1f), median %+.1f, %3.0f %% within; detector %d/%d off",
            j.pair ? "pair" : kKinds[j.kind], engineName(j.engine), j.rate, j.seed, f.note, f.cents, f.out.belowDb,
            f.out.oddDb, f.out.worstOddDb, f.in.belowDb, f.in.oddDb, f.in.worstOddDb, f.out.medianCents,
            100.0 * f.out.share, f.detectorOff, f.detectorFrames);
        if (j.pair) std::printf("; step %.0f ms%s", 1000.0 * j.settle, j.stepOff ? ", off its octave" : "");
        std::printf("%s\n", f.off ? "  OFF" : "");
      }
    }
  }
  return 0;
}
