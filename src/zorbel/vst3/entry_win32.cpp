// The exports of the Windows VST3 module, named by cmake/exports/vst3.def (which keeps everything else
// unexported). x86-64 Windows has one calling convention, so the names carry no decoration.
#include "zorbel/vst3/factory.h"

extern "C" {

Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return zorbel::getPluginFactoryInternal(); }

// Hosts call these around loading and unloading the module; it needs no set-up or clean-up of
// its own.
bool InitDll() { return true; }
bool ExitDll() { return true; }
bool bundleEntry(void*) { return true; }
bool bundleExit() { return true; }

}  // extern "C"
