// vokrin-voicereport: how well "Hard Tune" puts sung phrases on their notes, per kind of material,
// engine and rate, measured by the independent note meter. Runs VokrinClient in-process, one case
// (kind, engine, rate, seed) per thread; or measures outputs another host rendered from the
// material this tool writes.
//
//   vokrin-voicereport [--kinds K,...] [--engines 0,0.5,1] [--rates 44100,48000] [--seeds 1-3]
//                      [--channels 1|2] [--jobs N] [--notes] [--keep DIR] [--detector]
//   vokrin-voicereport --write DIR [--kinds ...] [--rates ...] [--seeds ...]
//   vokrin-voicereport --measure LABEL=DIR [--measure LABEL=DIR ...] [--kinds ...] [--rates ...] [--seeds ...]
//
// --write puts the material in DIR as KIND-RATE-SEED.wav (mono, 32-bit float); --measure reads a
// host's output of each such file from DIR under the same name (the last channel; its lag behind
// the material is found from the level envelopes) and gives it a column headed LABEL. --keep
// writes the in-process outputs as KIND-RATE-SEED-eENGINE.wav. --notes prints every note (and how
// far each rest's sound was transposed). Kinds with sound in their rests (a noise floor, breaths)
// get a table of how far the output transposed it. --detector adds a table of how the engine's pitch
// detector alone reads the held notes: within 20 cents of the sung pitch, an octave or two off, or a
// twelfth off.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "voice_support.h"
#include "wav.h"

namespace {

using voicetest::percentile;
using voicetest::seedsOf;
using voicetest::split;

struct Column {
  std::string label;
  int engine = -1;  // in-process
  std::string dir;  // or a host's outputs
};

struct Job {
  const zbtest::PhraseKind* kind;
  size_t column;
  int rate;
  uint32_t seed;
  voicetest::CaseResult result;
  voicetest::DetectorReading detector;
  std::string error;
};

std::string fileName(const Job& j) {
  return std::string(j.kind->name) + "-" + std::to_string(j.rate) + "-" + std::to_string(j.seed) + ".wav";
}

void runJob(Job& j, const Column& c, int channels, const std::string& keep, bool detector) {
  const zbtest::Phrase phrase = zbtest::singPhrase(j.kind->options(j.rate, j.seed));
  if (detector && c.engine >= 0) j.detector = voicetest::readDetector(phrase, j.rate, c.engine, channels);
  std::vector<float> out;
  if (c.engine >= 0) {
    out = voicetest::correctVoice(phrase.samples, j.rate, c.engine, channels);
    if (!keep.empty()) {
      zbaudio::Wav w;
      w.sampleRate = j.rate;
      w.samples = out;
      const std::string name = fileName(j);
      const std::string path = keep + "/" + name.substr(0, name.size() - 4) + "-e" + std::to_string(c.engine) + ".wav";
      if (!zbaudio::writeWav(path, w)) j.error = "cannot write " + path;
    }
  } else {
    zbaudio::Wav w;
    std::string error;
    const std::string path = c.dir + "/" + fileName(j);
    if (!zbaudio::readWav(path, w, error)) {
      j.error = path + ": " + error;
      return;
    }
    if (w.sampleRate != j.rate) {
      j.error = path + ": sample rate " + std::to_string(w.sampleRate);
      return;
    }
    std::vector<float> last(w.frames());
    for (size_t f = 0; f < last.size(); ++f) last[f] = w.samples[f * size_t(w.channels) + size_t(w.channels - 1)];
    const size_t lag = zbaudio::estimateDelay(phrase.samples, last, j.rate);
    out.assign(phrase.samples.size(), 0.0f);
    for (size_t i = 0; i < out.size() && i + lag < last.size(); ++i) out[i] = last[i + lag];
  }
  j.result = voicetest::measurePhrase(phrase, out, j.rate);
}

int usage() {
  std::fprintf(stderr,
               "usage: vokrin-voicereport [--kinds K,...] [--engines 0,0.5,1] [--rates 44100,48000] [--seeds 1-3]\n"
               "                          [--channels 1|2] [--jobs N] [--notes] [--keep DIR] [--detector]\n"
               "       vokrin-voicereport --write DIR [--kinds ...] [--rates ...] [--seeds ...]\n"
               "       vokrin-voicereport --measure LABEL=DIR ... [--kinds ...] [--rates ...] [--seeds ...]\n"
               "kinds:\n");
  for (const zbtest::PhraseKind& k : zbtest::phraseKinds()) std::fprintf(stderr, "  %-10s %s\n", k.name, k.description);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const zbtest::PhraseKind*> kinds;
  std::vector<Column> columns, measured;
  std::vector<int> rates = {44100, 48000};
  std::vector<uint32_t> seeds = {1, 2, 3};
  int channels = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool notes = false, detector = false;
  std::string writeDir, keepDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--kinds" && hasValue) {
      for (const std::string& name : split(argv[++i])) {
        if (name == "all") {
          for (const zbtest::PhraseKind& k : zbtest::phraseKinds()) kinds.push_back(&k);
          continue;
        }
        const zbtest::PhraseKind* k = zbtest::findPhraseKind(name);
        if (!k) {
          std::fprintf(stderr, "vokrin-voicereport: no kind %s\n", name.c_str());
          return usage();
        }
        kinds.push_back(k);
      }
    } else if (a == "--engines" && hasValue) {
      for (const std::string& e : split(argv[++i])) {
        const double v = std::atof(e.c_str());
        if (v != 0.0 && v != 0.5 && v != 1.0) return usage();
        columns.push_back({"engine " + e, int(std::lround(2.0 * v)), {}});
      }
    } else if (a == "--rates" && hasValue) {
      rates.clear();
      for (const std::string& r : split(argv[++i])) rates.push_back(std::atoi(r.c_str()));
    } else if (a == "--seeds" && hasValue) {
      seeds = seedsOf(argv[++i]);
    } else if (a == "--channels" && hasValue) {
      channels = std::atoi(argv[++i]);
      if (channels != 1 && channels != 2) return usage();
    } else if (a == "--jobs" && hasValue) {
      jobs = unsigned(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--notes") {
      notes = true;
    } else if (a == "--detector") {
      detector = true;
    } else if (a == "--keep" && hasValue) {
      keepDir = argv[++i];
    } else if (a == "--write" && hasValue) {
      writeDir = argv[++i];
    } else if (a == "--measure" && hasValue) {
      const std::string column = argv[++i];
      const size_t eq = column.find('=');
      if (eq == std::string::npos) return usage();
      measured.push_back({column.substr(0, eq), -1, column.substr(eq + 1)});
    } else {
      return usage();
    }
  }
  if (kinds.empty()) {
    for (const zbtest::PhraseKind& k : zbtest::phraseKinds()) kinds.push_back(&k);
  }
  for (int r : rates) {
    if (r < 8000 || r > 384000) return usage();
  }
  if (seeds.empty()) return usage();

  if (!writeDir.empty()) {
    for (const zbtest::PhraseKind* k : kinds) {
      for (int r : rates) {
        for (uint32_t s : seeds) {
          zbaudio::Wav w;
          w.sampleRate = r;
          w.samples = zbtest::singPhrase(k->options(r, s)).samples;
          const std::string path = writeDir + "/" + fileName({k, 0, r, s, {}, {}});
          if (!zbaudio::writeWav(path, w)) {
            std::fprintf(stderr, "vokrin-voicereport: cannot write %s\n", path.c_str());
            return 1;
          }
        }
      }
    }
    return 0;
  }
  if (!measured.empty()) {
    columns = measured;
  } else if (columns.empty()) {
    columns = {{"engine 0", 0, {}}, {"engine 0.5", 1, {}}, {"engine 1.0", 2, {}}};
  }

  std::vector<Job> all;
  for (const zbtest::PhraseKind* k : kinds) {
    for (size_t c = 0; c < columns.size(); ++c) {
      for (int r : rates) {
        for (uint32_t s : seeds) all.push_back({k, c, r, s, {}, {}});
      }
    }
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::min<size_t>(jobs, all.size()); ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < all.size();)
        runJob(all[i], columns[all[i].column], channels, keepDir, detector);
    });
  }
  for (std::thread& t : workers) t.join();
  for (const Job& j : all) {
    if (!j.error.empty()) {
      std::fprintf(stderr, "vokrin-voicereport: %s\n", j.error.c_str());
      return 1;
    }
  }

  // Within +-10 cents: the held frames of every seed pooled per rate, over all rates, and the
  // worst single phrase.
  std::printf("Within +-10 cents of the nearest note (%% of held frames; seeds");
  for (uint32_t s : seeds) std::printf(" %u", s);
  std::printf("; %d channel(s))\n%-10s", channels, "material");
  for (const Column& c : columns) {
    std::string head = " | " + c.label;
    std::printf("%-*s", int(8 * rates.size() + 15), head.c_str());
  }
  std::printf("\n%-10s", "");
  for (size_t c = 0; c < columns.size(); ++c) {
    std::printf(" |");
    for (int r : rates) std::printf(" %6.5g", r / 1000.0);
    std::printf("   all  worst");
  }
  std::printf("\n");
  for (const zbtest::PhraseKind* k : kinds) {
    std::printf("%-10s", k->name);
    for (size_t c = 0; c < columns.size(); ++c) {
      std::printf(" |");
      int frames = 0, within = 0;
      double worst = 1.0;
      for (int r : rates) {
        int f = 0, w = 0;
        for (const Job& j : all) {
          if (j.kind != k || j.column != c || j.rate != r) continue;
          f += j.result.frames;
          w += j.result.within;
          worst = std::min(worst, j.result.share());
        }
        std::printf(" %6.1f", f ? 100.0 * w / f : 0.0);
        frames += f;
        within += w;
      }
      std::printf(" %5.1f %6.1f", frames ? 100.0 * within / frames : 0.0, 100.0 * worst);
    }
    std::printf("\n");
  }

  // A table's title and its head: the material, then a column of `width` per engine and build.
  auto heading = [&](const char* title, int width) {
    std::printf("\n%s\n%-10s", title, "material");
    for (const Column& c : columns) std::printf(" | %-*s", width, c.label.c_str());
    std::printf("\n");
  };

  // Settling and medians per kind and column, every rate and seed pooled.
  heading(
      "Slowest tenth of notes to settle within 10 cents (ms, 90th percentile) / notes whose median is"
      " more than 5 cents off / worst median (cents)",
      22);
  for (const zbtest::PhraseKind* k : kinds) {
    std::printf("%-10s", k->name);
    for (size_t c = 0; c < columns.size(); ++c) {
      std::vector<double> settle;
      int off = 0, count = 0;
      double worst = 0.0;
      for (const Job& j : all) {
        if (j.kind != k || j.column != c) continue;
        for (const voicetest::NoteResult& n : j.result.notes) {
          settle.push_back(n.reading.settleSeconds);
          ++count;
          const double m = n.reading.voiced ? n.reading.medianCents : 1e3;
          if (std::fabs(m) > 5.0) ++off;
          if (std::fabs(m) > std::fabs(worst)) worst = m;
        }
      }
      char cell[64];
      std::snprintf(cell, sizeof cell, "%5.0f %3d/%-3d %+7.1f", 1000.0 * percentile(settle, 0.9), off, count, worst);
      std::printf(" | %-22s", cell);
    }
    std::printf("\n");
  }

  // Flips: notes whose output left the note for another after being on it, by how far off the
  // note was sung; and notes whose median lies on another note altogether.
  heading(
      "Flips by how far off the note was sung (|cents| 0-30, 30-40, 40-45, 45-50: flips/notes) / notes on"
      " a wrong note",
      36);
  for (const zbtest::PhraseKind* k : kinds) {
    std::printf("%-10s", k->name);
    for (size_t c = 0; c < columns.size(); ++c) {
      int flips[4] = {}, count[4] = {}, wrong = 0;
      for (const Job& j : all) {
        if (j.kind != k || j.column != c) continue;
        for (const voicetest::NoteResult& n : j.result.notes) {
          const double off = std::fabs(n.note.cents);
          const int bin = off < 30.0 ? 0 : off < 40.0 ? 1 : off < 45.0 ? 2 : 3;
          ++count[bin];
          flips[bin] += n.reading.flipped ? 1 : 0;
          wrong += !n.reading.voiced || std::fabs(n.reading.medianCents) > 50.0 ? 1 : 0;
        }
      }
      char cell[80];
      std::snprintf(cell, sizeof cell, "%d/%d %d/%d %d/%d %d/%d  %d", flips[0], count[0], flips[1], count[1], flips[2],
                    count[2], flips[3], count[3], wrong);
      std::printf(" | %-36s", cell);
    }
    std::printf("\n");
  }

  // Rests with sound in them (a noise floor, a breath): how far the output moved it.
  bool anyRest = false;
  for (const Job& j : all) {
    for (const voicetest::RestReading& r : j.result.rests) anyRest = anyRest || r.measured;
  }
  if (anyRest) {
    heading(
        "Rests: transposition of their sound (the output's spectrum against the input's): rests moved"
        " by more than a semitone / rests; moved beyond the correction of the note before by more than 0.25"
        " semitones; largest (semitones)",
        22);
    for (const zbtest::PhraseKind* k : kinds) {
      int count = 0, moved = 0, beyond = 0;
      for (const Job& j : all) {
        if (j.kind != k) continue;
        for (const voicetest::RestReading& r : j.result.rests) count += r.measured ? 1 : 0;
      }
      if (count == 0) continue;
      std::printf("%-10s", k->name);
      for (size_t c = 0; c < columns.size(); ++c) {
        count = moved = beyond = 0;
        double largest = 0.0;
        for (const Job& j : all) {
          if (j.kind != k || j.column != c) continue;
          for (const voicetest::RestReading& r : j.result.rests) {
            if (!r.measured) continue;
            ++count;
            moved += std::fabs(r.shift) > 1.0 ? 1 : 0;
            beyond += std::fabs(r.shift) > std::fabs(r.before) + 0.25 ? 1 : 0;
            if (std::fabs(r.shift) > std::fabs(largest)) largest = r.shift;
          }
        }
        char cell[64];
        std::snprintf(cell, sizeof cell, "%3d/%-3d %3d %+7.2f", moved, count, beyond, largest);
        std::printf(" | %-22s", cell);
      }
      std::printf("\n");
    }
  }

  if (detector) {
    heading(
        "The pitch detector alone on the held notes: % of readings within 20 cents of the sung pitch /"
        " an octave or two off / a twelfth off",
        22);
    for (const zbtest::PhraseKind* k : kinds) {
      std::printf("%-10s", k->name);
      for (size_t c = 0; c < columns.size(); ++c) {
        voicetest::DetectorReading d;
        for (const Job& j : all) {
          if (j.kind == k && j.column == c) d.add(j.detector);
        }
        const double frames = std::max(1, d.frames);
        char cell[64];
        std::snprintf(cell, sizeof cell, "%5.1f %5.2f %5.2f", 100.0 * d.within / frames, 100.0 * d.octave / frames,
                      100.0 * d.twelfth / frames);
        std::printf(" | %-22s", cell);
      }
      std::printf("\n");
    }
  }

  if (notes) {
    std::printf("\nNotes (sung offset; %% within; median; settle)\n");
    for (const Job& j : all) {
      std::printf("%-10s %-12s %6d seed %-3u", j.kind->name, columns[j.column].label.c_str(), j.rate, j.seed);
      for (const voicetest::NoteResult& n : j.result.notes) {
        std::printf("  %d%+.0f: %.0f%% %+.1f %.0fms%s", n.note.note, n.note.cents, 100.0 * n.reading.share,
                    n.reading.medianCents, 1000.0 * n.reading.settleSeconds, n.reading.flipped ? " FLIP" : "");
      }
      std::printf("  rests:");
      for (const voicetest::RestReading& r : j.result.rests) {
        if (r.measured) std::printf(" %+.2f", r.shift);
      }
      std::printf("\n");
    }
  }
  return 0;
}
