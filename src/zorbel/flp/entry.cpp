// The one export of the FL Studio library, named by cmake/exports/flp.def on Windows (which keeps
// everything else unexported). x86-64 has one calling convention, so the name carries no
// decoration. The native tests link this file directly.
#include "zorbel/flp/entry.h"

#include "zorbel/core/fpcontrol.h"
#include "zorbel/flp/client.h"

extern "C" zorbel::flp::TFruityPlug* CreatePlugInstance(zorbel::flp::TFruityPlugHost* host, intptr_t tag) {
  if (host == nullptr) return nullptr;
  zorbel::FloatingPointGuard guard;
  return zorbel::createFLPInstance(zorbel::createClientInstance(), host, tag);
}
