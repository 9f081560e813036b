// The LV2 deliverable's exported entry points. Everything else in the library is hidden (see
// cmake/exports/lv2.map).
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>

#include "zorbel/lv2/lv2_init.h"
#include "zorbel/lv2/ttl.h"

#define ZB_LV2_EXPORT extern "C" __attribute__((visibility("default")))

ZB_LV2_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return zorbel::lv2DescriptorAt(index); }

ZB_LV2_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) { return zorbel::lv2UIDescriptorAt(index); }

// Writes the bundle's Turtle description: called once with a null buffer to learn the length,
// then with a buffer of that length. The build's manifest step is its only caller.
ZB_LV2_EXPORT int32_t GenerateManifestFromClient(char* manifestBuf, int32_t manifestBufLen, const char* binaryFileName,
                                                 int32_t binaryFileNameLen) {
  return zorbel::generateManifestFromClient(manifestBuf, manifestBufLen, binaryFileName, binaryFileNameLen);
}
