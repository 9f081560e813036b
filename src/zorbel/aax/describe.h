// zorbel.aax.describe: the plug-in's description, as ACFRegisterPlugin gives it to the host.
//
// One effect from a temporary client: its names, category, one algorithm component per legal
// channel layout (context fields, properties, the native process procedure), the creation
// procedures of the effect object and (with an editor) the editor object, then the manufacturer
// name and the package version. The effect is added only when every call describing it
// succeeded.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorbel/aax/abi.h"
#include "zorbel/aax/wrappers.h"
#include "zorbel/client/client.h"

namespace zorbel {

// The latency a component declares, before the host's sample rate is known: what the plug-in's
// client reports at 44.1 and at 48 kHz.
constexpr int32_t kAAXDescribedLatency = 1074;

// The four characters of text as a 32-bit value, the first in the top byte (missing ones 0).
uint32_t aaxTypeID(std::string_view text);
// Stem format of n channels.
uint32_t aaxStemFormat(int32_t channels);
// Category bits of a plug-in category.
uint32_t aaxCategoryBits(PluginCategory category);
// Native and AudioSuite plug-in IDs of a layout.
uint32_t aaxNativePlugInID(const PluginInfo& info, int32_t inputs, int32_t outputs);
uint32_t aaxAudioSuitePlugInID(const PluginInfo& info, int32_t inputs, int32_t outputs);

// Describes the plug-in of client into collection; 0, or the combined nonzero result of the
// calls that failed (AAX_ERROR_NULL_OBJECT when the host gave no effect descriptor). may allocate
aax::AAX_Result describeEffect(aax::AAX_VCollection& collection, Client& client);

// describeEffect with a temporary plug-in client, destroyed before it returns. may allocate
aax::AAX_Result describe(aax::AAX_VCollection& collection);

}  // namespace zorbel
