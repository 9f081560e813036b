/*
 * Maps a host product name to a DAW value by testing a fixed table of substrings in order and
 * returning the first one found anywhere in the name. A null name or no match gives Unknown.
 */
#include "zorbel/client/daw.h"

#include <cstring>

namespace zorbel {

namespace {

struct HostName {
  const char* substring;
  DAW daw;
};

// Order matters: the first match wins.
constexpr HostName kHostNames[] = {
    {"reaper", DAW::Reaper},
    {"cubase", DAW::Cubase},
    {"nuendo", DAW::Nuendo},
    {"cakewalk", DAW::Cakewalk},
    {"samplitude", DAW::Samplitude},
    {"fruity", DAW::FLStudio},
    {"live", DAW::Live},
    {"melodyne", DAW::Melodyne},
    {"vstmanlib", DAW::VSTManLib},
    {"aulab", DAW::AULab},
    {"garageband", DAW::GarageBand},
    {"forte", DAW::Forte},
    {"chainer", DAW::Chainer},
    {"audition", DAW::Audition},
    {"orion", DAW::Orion},
    {"sawstudio", DAW::SawStudio},
    {"logic", DAW::Logic},
    {"digital", DAW::Digital},
    {"audiomulch", DAW::AudioMulch},
    {"presonus", DAW::Presonus},
    {"vst3plugintesthost", DAW::VST3PluginTestHost},
    {"vsthost", DAW::VSTHost},
    {"protools", DAW::ProTools},
    {"ardour", DAW::Ardour},
    {"standalone", DAW::Standalone},
};

}  // namespace

DAW identifyDAW(const char* name) {
  if (name == nullptr) return DAW::Unknown;
  for (const HostName& host : kHostNames) {
    // A name that contains two table entries maps to the entry listed first, not to the one that
    // appears first in the name.
    if (std::strstr(name, host.substring) != nullptr) return host.daw;
  }
  return DAW::Unknown;
}

}  // namespace zorbel
