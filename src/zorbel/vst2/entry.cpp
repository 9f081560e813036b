// The one export of the VST2 library, named by cmake/exports/vst2.def on Windows (which keeps
// everything else unexported). x86-64 has one calling convention, so the name carries no
// decoration. The native tests link this file directly.
#include "zorbel/core/fpcontrol.h"
#include "zorbel/vst2/client.h"
#include "zorbel/vst2/entry.h"

extern "C" zorbel::vst2::AEffect* VSTPluginMain(zorbel::vst2::audioMasterCallback audioMaster) {
  if (audioMaster == nullptr) return nullptr;
  zorbel::FloatingPointGuard guard;
  return zorbel::createVST2Effect(zorbel::createClientInstance(), audioMaster);
}
