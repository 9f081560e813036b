// Renders the sung test voice (the demo phrase, notes 30 to 45 cents off) through VokrinClient
// with its default preset: writes the input and the output as 32-bit float WAV files.
//
//   vokrin-chain-render INPUT.wav OUTPUT.wav [RATE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testvoice.h"
#include "vokrin/engine/main.h"
#include "wav.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT.wav OUTPUT.wav [RATE]\n", argv[0]);
    return 2;
  }
  const int rate = argc > 3 ? std::atoi(argv[3]) : 48000;
  if (rate < 8000 || rate > 192000) {
    std::fprintf(stderr, "rate out of range: %d\n", rate);
    return 2;
  }
  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  zbaudio::Wav input;
  input.sampleRate = rate;
  input.samples = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);

  zbaudio::Wav output;
  output.sampleRate = rate;
  output.samples.assign(input.samples.size(), 0.0f);
  {
    zorbel::FloatingPointGuard guard;
    vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
    client->reset(rate, 512, 1, 1);
    for (size_t done = 0; done < input.samples.size(); done += 512) {
      const int n = int(std::min<size_t>(512, input.samples.size() - done));
      const float* in[1] = {input.samples.data() + done};
      float* out[1] = {output.samples.data() + done};
      client->processAudio(in, out, n, {});
    }
    zorbel::destroyObject(client);
  }
  if (!zbaudio::writeWav(argv[1], input) || !zbaudio::writeWav(argv[2], output)) {
    std::fprintf(stderr, "cannot write the WAV files\n");
    return 1;
  }
  return 0;
}
