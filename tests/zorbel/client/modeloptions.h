// The stand-in client as the client model's tests describe it: plug-in code "TsCl", version 1.2.3,
// four parameters of four kinds (the bool "Switch", the integer "Steps" -1 ... 1, the linear
// "Amount" 0 ... 100 % and the 6 dB gain "Level") and three presets holding the defaults.
#pragma once

#include "support/standin.h"

namespace zbtest {

inline StandInOptions modelOptions(int maxFrames = 512, bool sendsMIDI = false) {
  StandInOptions o;
  o.pluginUniqueID = "TsCl";
  o.parameters = {
      {StandInParameter::Bool, "Switch", "", 0, 1, 1},
      {StandInParameter::Integer, "Steps", "st", -1, 1, 0},
      {StandInParameter::Linear, "Amount", "%", 0, 100, 25},
      {StandInParameter::Gain, "Level", "", 2.0, 6.0, 0.0},
  };
  o.presetStep = 0.0f;
  o.maxFrames = maxFrames;
  o.sendsMIDI = sendsMIDI;
  o.gainParameter = -1;
  o.checksCallLength = false;  // the splitting tests hand it whole blocks
  return o;
}

}  // namespace zbtest
