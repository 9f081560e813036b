// The exports of the Linux VST3 module. The version script (cmake/exports/vst3.map) keeps everything
// else hidden and tags these three with the symbol version VST3ABI_1.0.
#include "zorbel/vst3/factory.h"

#define ZB_VST3_EXPORT extern "C" __attribute__((visibility("default")))

ZB_VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory() { return zorbel::getPluginFactoryInternal(); }

// The module needs no set-up or clean-up of its own.
ZB_VST3_EXPORT bool ModuleEntry(void*) { return true; }
ZB_VST3_EXPORT bool ModuleExit() { return true; }
