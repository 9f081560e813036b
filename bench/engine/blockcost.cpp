// bench_blockcost: one configuration of VokrinClient run over the sung test voice, for counting
// the instructions of a 512-frame block with callgrind (repeatable where wall-clock time on a
// shared machine is not). blockcost.sh runs the cases and prints instructions per block.
//
//   bench_blockcost PRESET RATE CHANNELS [ENGINE [SHIFT [FLOOR]]]
//
// PRESET is a factory preset's name ("Default", "Youth", ...); ENGINE (0, 1, 2) and SHIFT (the
// "Pitch Shift" in semitones) override the preset's; ENGINE - keeps the preset's. FLOOR, above 0,
// adds white noise that many dB under the voice throughout, its rests included. The client is reset, runs 2 s of the voice
// (set-up and first touch of every buffer), then runs the same 2 s again inside measuredPass,
// which callgrind counts alone (--toggle-collect=measuredPass). Prints the number of blocks
// measuredPass processed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testvoice.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"

namespace {

constexpr int kBlock = 512;
constexpr double kSeconds = 2.0;

int pass(vokrin::VokrinClient& client, const std::vector<float>& voice, std::vector<float>* out) {
  const float* in[2];
  float* outs[2] = {out[0].data(), out[1].data()};
  int blocks = 0;
  for (size_t done = 0; done + kBlock <= voice.size(); done += kBlock, ++blocks) {
    in[0] = in[1] = voice.data() + done;
    client.processAudio(in, outs, kBlock, {});
  }
  return blocks;
}

}  // namespace

// Not inlined, so that callgrind can count it alone.
__attribute__((noinline)) int measuredPass(vokrin::VokrinClient& client, const std::vector<float>& voice,
                                           std::vector<float>* out) {
  return pass(client, voice, out);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_blockcost PRESET RATE CHANNELS [ENGINE [SHIFT [FLOOR]]]\n");
    return 2;
  }
  const int rate = std::atoi(argv[2]);
  const int channels = std::atoi(argv[3]);
  if (rate < 8000 || channels < 1 || channels > 2) {
    std::fprintf(stderr, "bench_blockcost: rate from 8000, 1 or 2 channels\n");
    return 2;
  }
  zorbel::FloatingPointGuard guard;
  vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
  int preset = -1;
  for (int p = 0; p < client->presetBank->numPresets() && preset < 0; ++p) {
    if (client->presetBank->preset(p)->name() == argv[1]) preset = p;
  }
  if (preset < 0) {
    std::fprintf(stderr, "bench_blockcost: no factory preset named %s\n", argv[1]);
    zorbel::destroyObject(client);
    return 2;
  }
  const zorbel::Preset* p = client->presetBank->preset(preset);
  for (int k = 0; k < client->numParameters(); ++k) client->parameter(k)->setFromHost(p->normalizedValues[size_t(k)]);
  if (argc > 4 && std::string(argv[4]) != "-")
    client->parameter(vokrin::kPitchEngine)->setFromHost(std::atof(argv[4]) / 2.0);
  // "Pitch Shift" spans -12 .. +12 semitones
  if (argc > 5) client->parameter(vokrin::kPitchShift)->setFromHost((std::atof(argv[5]) + 12.0) / 24.0);

  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  std::vector<float> voice = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
  voice.resize(size_t(kSeconds * rate));
  if (argc > 6 && std::atof(argv[6]) > 0.0) {
    double power = 0.0;
    for (float v : voice) power += double(v) * v;
    const double gain = std::sqrt(3.0 * power / double(voice.size())) * std::pow(10.0, -std::atof(argv[6]) / 20.0);
    uint32_t state = 1;
    for (float& v : voice) {
      state = state * 1664525u + 1013904223u;  // uniform in [-1, 1): variance 1/3, hence the 3 above
      v += float(gain * (double(state) / 2147483648.0 - 1.0));
    }
  }
  std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  client->reset(rate, kBlock, channels, channels);
  pass(*client, voice, out);
  const int blocks = measuredPass(*client, voice, out);
  std::printf("%d\n", blocks);
  zorbel::destroyObject(client);
  return 0;
}
