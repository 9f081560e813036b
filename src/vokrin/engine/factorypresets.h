// The factory preset table: the one checked-in source of the plug-in's preset bank.
//
// tools/factorybank turns it into the FXB bank that every library embeds (32 programs of 65
// values). The plug-in reads the first kFactoryPresetCount programs back at construction; the
// others are stored for hosts that read whole banks and keep the "Default" values.
#pragma once

namespace vokrin {

constexpr int kBankParameterCount = 65;
constexpr int kBankProgramCount = 32;
constexpr int kFactoryPresetCount = 12;

// One value of a program that differs from "Default": parameter index, normalized value.
struct PresetEntry {
  int index;
  float value;
};

struct FactoryProgram {
  const char* name;             // at most 28 bytes
  const PresetEntry* entries;   // what differs from "Default"
  int entryCount;
};

// Every parameter's normalized default, in index order: the "Default" program.
extern const float kDefaultProgramValues[kBankParameterCount];

// All programs of the bank, in bank order; the first kFactoryPresetCount are the factory presets.
extern const FactoryProgram kFactoryPrograms[kBankProgramCount];

}  // namespace vokrin
