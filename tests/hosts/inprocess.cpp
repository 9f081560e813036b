// vokrin-inprocess: the reference an LV2 host's output is compared with.
//
//   vokrin-inprocess [-b BLOCK] [-P PRESET] IN.wav OUT.wav
//       Runs the plug-in's client in this process on IN.wav (mono or stereo), the way an LV2
//       host drives the LV2 instance: the control ports hold the defaults the Turtle declares
//       (or a preset's values as the Turtle prints them), the client is reset once and fed blocks
//       of BLOCK frames (default 512) with the transport at 120 BPM, playing. Writes 32-bit float.
//   vokrin-inprocess compare A.wav B.wav
//       Exits 0 when both files hold the same samples, else prints the largest difference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wav.h"
#include "zorbel/client/client.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/lv2/ttl.h"

namespace {

struct LV2LikeHostCommand : zorbel::IHostCommand {
  void beginParamEdit(int) override {}
  void paramAutomate(int, float) override {}
  void endParamEdit(int) override {}
  bool requestResize(int, int) override { return false; }
  bool notifyResized() override { return false; }
  zorbel::DAW getDAW() override { return zorbel::DAW(0); }
  zorbel::PluginFormat getPluginFormat() override { return zorbel::PluginFormat::LV2; }
};

// What a host reads back from a number the Turtle text holds.
float asReadFromTurtle(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

int compare(const char* a, const char* b) {
  zbaudio::Wav x, y;
  std::string error;
  if (!zbaudio::readWav(a, x, error) || !zbaudio::readWav(b, y, error)) {
    std::fprintf(stderr, "vokrin-inprocess: %s\n", error.c_str());
    return 2;
  }
  if (x.channels != y.channels || x.samples.size() != y.samples.size()) {
    std::fprintf(stderr, "vokrin-inprocess: shapes differ (%d ch %zu frames, %d ch %zu frames)\n", x.channels,
                 x.frames(), y.channels, y.frames());
    return 1;
  }
  double worst = 0.0;
  size_t at = 0, differing = 0;
  for (size_t i = 0; i < x.samples.size(); ++i) {
    double d = std::fabs(double(x.samples[i]) - double(y.samples[i]));
    if (!(d == 0.0)) ++differing;
    if (d > worst || std::isnan(d)) worst = d, at = i;
  }
  if (differing == 0) {
    std::printf("identical: %zu frames, %d channel(s)\n", x.frames(), x.channels);
    return 0;
  }
  std::printf("%zu samples differ; largest difference %g at frame %zu\n", differing, worst,
              at / size_t(x.channels));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
  int block = 512;
  std::string preset;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc)
      block = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-P") == 0 && i + 1 < argc)
      preset = argv[++i];
    else
      files.push_back(argv[i]);
  }
  if (files.size() != 2 || block < 1) {
    std::fprintf(stderr, "usage: vokrin-inprocess [-b BLOCK] [-P PRESET] IN.wav OUT.wav | compare A.wav B.wav\n");
    return 64;
  }
  zbaudio::Wav in;
  std::string error;
  if (!zbaudio::readWav(files[0], in, error)) {
    std::fprintf(stderr, "vokrin-inprocess: %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  if (in.channels != 1 && in.channels != 2) {
    std::fprintf(stderr, "vokrin-inprocess: mono or stereo input only\n");
    return 1;
  }

  // The whole run under the state the LV2 entries set up around their work.
  zorbel::FloatingPointGuard guard;
  LV2LikeHostCommand hostCommand;
  zorbel::Owned<zorbel::Client> client(zorbel::createClientInstance());
  client->setHostCommand(&hostCommand);
  const int n = client->numParameters();

  // What the instance starts from, and what the host's control ports hold.
  std::vector<float> applied(static_cast<size_t>(n)), ports(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double v = client->parameter(i)->getNormalized();
    applied[size_t(i)] = float(v);
    char text[10];
    zorbel::formatPortDefault(text, v);
    ports[size_t(i)] = asReadFromTurtle(text);
  }
  if (!preset.empty()) {
    zorbel::Preset* found = nullptr;
    for (int p = 0; p < client->presetBank->numPresets(); ++p)
      if (client->presetBank->preset(p)->name() == preset) found = client->presetBank->preset(p);
    if (found == nullptr) {
      std::fprintf(stderr, "vokrin-inprocess: no preset \"%s\"\n", preset.c_str());
      return 1;
    }
    for (size_t i = 0; i < found->normalizedValues.length && i < size_t(n); ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", double(found->normalizedValues[i]));
      ports[i] = asReadFromTurtle(text);
    }
  }

  const int channels = in.channels;
  const size_t frames = in.frames();
  client->resetFromHost(double(in.sampleRate), std::max(block, 512), channels, channels);

  std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
  std::vector<std::vector<float>> outBuf(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
  zbaudio::Wav out;
  out.sampleRate = in.sampleRate;
  out.channels = channels;
  out.samples.resize(in.samples.size());
  zorbel::TimeInfo time;
  time.tempo = 120.0;
  time.timeInSamples = 0;
  time.hostIsPlaying = true;
  for (size_t start = 0; start < frames; start += size_t(block)) {
    int count = int(std::min(frames - start, size_t(block)));
    for (int i = 0; i < n; ++i) {
      float v = std::min(1.0f, std::max(0.0f, ports[size_t(i)]));
      if (v != applied[size_t(i)]) {
        applied[size_t(i)] = v;
        client->setParameterFromHost(i, v);
      }
    }
    float* inputs[2] = {};
    float* outputs[2] = {};
    for (int c = 0; c < channels; ++c) {
      for (int f = 0; f < count; ++f) inBuf[size_t(c)][size_t(f)] = in.samples[(start + size_t(f)) * size_t(channels) + size_t(c)];
      inputs[c] = inBuf[size_t(c)].data();
      outputs[c] = outBuf[size_t(c)].data();
    }
    client->processAudioFromHost(inputs, outputs, count, time, false);
    time.timeInSamples += count;
    for (int c = 0; c < channels; ++c)
      for (int f = 0; f < count; ++f) out.samples[(start + size_t(f)) * size_t(channels) + size_t(c)] = outBuf[size_t(c)][size_t(f)];
  }
  if (!zbaudio::writeWav(files[1], out)) {
    std::fprintf(stderr, "vokrin-inprocess: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}
