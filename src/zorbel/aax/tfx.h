// zorbel.aax.tfx: the factory presets as TFX blobs, the preset records AAX hosts read as preset
// files.
//
// A blob is a 56-byte header, big-endian: total length, 0, vendor ID, plug-in ID, native plug-in
// ID of the first legal layout, the chunk identifier "Zorb", 32 zero bytes; then the state chunk
// filled from one factory preset (its index and its values).
#pragma once

#include <cstddef>

#include "zorbel/aax/abi.h"
#include "zorbel/client/client.h"
#include "zorbel/core/vec.h"

namespace zorbel {

constexpr size_t kTFXHeaderSize = 56;

// The blob of preset `index` (0 <= index < numPresets) into blob, which is emptied first.
// may allocate
void writeTFXBlob(Client& client, int index, Vec<uint8_t>& blob);

// Calls callback(name, blob, length, user) for every factory preset of client, in bank order;
// name and blob are valid during the call only. may allocate
void enumerateTFX(Client& client, aax::ZorbelTFXCallback callback, void* user);

}  // namespace zorbel
