// zorbel.lv2.lv2_init: the process-wide LV2 descriptor table and its C callbacks.
//
// The table holds one plug-in descriptor per legal I/O of the plug-in, in the client's order
// (here mono, then stereo), and one UI descriptor when the plug-in has a GUI. It is built from a
// temporary client on the first query and kept, with its URI copies, until the process ends, so
// repeated queries return the same pointers. Every callback that does work runs under the
// floating-point guard and forwards to the LV2Client of its handle.
//
// The deliverable's entry file exports these under the names LV2 hosts look up
// (lv2_descriptor, lv2ui_descriptor, GenerateManifestFromClient).
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>

namespace zorbel {

// Entry `index` of the plug-in descriptor table, or null past its end. [any thread] may allocate
// (first call)
const LV2_Descriptor* lv2DescriptorAt(uint32_t index);
// The UI descriptor for index 0 when the plug-in has a GUI, else null. [any thread] may allocate
const LV2UI_Descriptor* lv2UIDescriptorAt(uint32_t index);

}  // namespace zorbel
