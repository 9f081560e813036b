#include "voice_support.h"

#include <algorithm>
#include <cmath>

#include "chain_support.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

namespace voicetest {

double engineNormalized(int engine) { return 0.5 * engine; }

std::vector<float> correctVoice(const std::vector<float>& voice, int rate, int engine, int channels, int block) {
  vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
  chaintest::loadPreset(*client, kHardTune);
  chaintest::setPlain(*client, vokrin::kPitchEngine, engine);
  client->reset(rate, block, channels, channels);
  const size_t latency = size_t(std::max(0, client->latencySamples(rate)));
  const size_t length = voice.size() + latency;
  std::vector<std::vector<float>> in(size_t(channels), std::vector<float>(length, 0.0f));
  std::copy(voice.begin(), voice.end(), in[0].begin());
  if (channels > 1) {
    const size_t delay = size_t(std::lround(0.00025 * rate));
    const float gain = float(std::pow(10.0, -1.0 / 20.0));
    for (size_t i = 0; i < voice.size() && i + delay < length; ++i) in[1][i + delay] = gain * voice[i];
  }
  const std::vector<std::vector<float>> out = chaintest::run(*client, in, block);
  zorbel::destroyObject(client);
  const std::vector<float>& last = out.back();
  return std::vector<float>(last.begin() + long(latency), last.begin() + long(latency + voice.size()));
}

CaseResult measurePhrase(const zbtest::Phrase& phrase, const std::vector<float>& output, int rate) {
  zbaudio::NoteMeter meter(rate);
  CaseResult r;
  for (const zbtest::PhraseNote& note : phrase.notes) {
    NoteResult n{note, zbaudio::readNote(meter, output.data(), output.size(), {note.start, note.end, note.note})};
    r.frames += n.reading.frames;
    r.within += n.reading.within;
    r.notes.push_back(n);
  }
  return r;
}

zbtest::Phrase phraseOf(const Case& c) { return zbtest::singPhrase(c.kind->options(c.rate, c.seed)); }

CaseResult runCase(const Case& c) {
  const zbtest::Phrase phrase = phraseOf(c);
  return measurePhrase(phrase, correctVoice(phrase.samples, c.rate, c.engine, c.channels), c.rate);
}

}  // namespace voicetest
