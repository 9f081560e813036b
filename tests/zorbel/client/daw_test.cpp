#include "zorbel/client/daw.h"

#include <gtest/gtest.h>

namespace zorbel {
namespace {

TEST(IdentifyDAW, EveryHostNameInOrder) {
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"reaper", 1}, {"cubase", 3}, {"nuendo", 4}, {"cakewalk", 5}, {"samplitude", 8},
      {"fruity", 7}, {"live", 9}, {"melodyne", 12}, {"vstmanlib", 13}, {"aulab", 14},
      {"garageband", 22}, {"forte", 15}, {"chainer", 16}, {"audition", 17}, {"orion", 18},
      {"sawstudio", 20}, {"logic", 21}, {"digital", 23}, {"audiomulch", 25}, {"presonus", 26},
      {"vst3plugintesthost", 28},  // tested before "vsthost", which it also contains
      {"vsthost", 27}, {"protools", 2}, {"ardour", 29}, {"standalone", 24},
      // the first match wins
      {"reaper with cubase inside", 1},
      {"ableton live 11 suite", 9},
      {"deliverance", 9},              // "live" inside a longer word
      {"digital performer live", 9},   // "live" is tested before "digital"
      {"studio one (presonus)", 26},
      {"steinberg vst3plugintesthost", 28},
      // no match
      {"REAPER", 0}, {"", 0}, {"bitwig studio", 0}, {"vst host", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(identifyDAW(c.name)), c.expected);
  }
  EXPECT_EQ(identifyDAW(nullptr), DAW::Unknown);
}

}  // namespace
}  // namespace zorbel
