// zorbel.client.daw: which host we run in, from its product name.
//
// Some hosts need special treatment (parameter numbering, keeping the editor size); the format
// client identifies the host once and hands the result to the rest of the plug-in.
#pragma once

#include <cstdint>

namespace zorbel {

// Host families; 0 is an unknown host. 6, 10, 11 and 19 belong to the numbering but no product
// name maps to them.
enum class DAW : int32_t {
  Unknown = 0,
  Reaper = 1,
  ProTools = 2,
  Cubase = 3,
  Nuendo = 4,
  Cakewalk = 5,
  Reserved6 = 6,
  FLStudio = 7,
  Samplitude = 8,
  Live = 9,
  Reserved10 = 10,
  Reserved11 = 11,
  Melodyne = 12,
  VSTManLib = 13,
  AULab = 14,
  Forte = 15,
  Chainer = 16,
  Audition = 17,
  Orion = 18,
  Reserved19 = 19,
  SawStudio = 20,
  Logic = 21,
  GarageBand = 22,
  Digital = 23,
  Standalone = 24,
  AudioMulch = 25,
  Presonus = 26,
  VSTHost = 27,
  VST3PluginTestHost = 28,
  Ardour = 29,
};

// name: the host's product name, zero-terminated, already lower-cased (ASCII A-Z to a-z).
// Matching is by case-sensitive substring; the first test of a fixed order wins (so
// "vst3plugintesthost" is tested before "vsthost"). [any thread]
DAW identifyDAW(const char* name);

}  // namespace zorbel
