/*
 * Builds the TFX preset blobs from a client's factory presets. writeTFXBlob lays out the header,
 * appends the preset's state chunk and then back-fills the total length. enumerateTFX reuses one
 * blob buffer for every preset.
 */
#include "zorbel/aax/tfx.h"

#include "zorbel/aax/client.h"
#include "zorbel/aax/describe.h"
#include "zorbel/client/binrange.h"

namespace zorbel {

void writeTFXBlob(Client& client, int index, Vec<uint8_t>& blob) {
  const PluginInfo& info = client.pluginInfo;
  Vec<uint8_t> chunk;
  client.presetBank->writePresetChunk(index, chunk);
  uint32_t nativeID = 0;
  // With no legal layouts the native plug-in ID field stays 0.
  if (client.legalIOs.length > 0)
    nativeID = aaxNativePlugInID(info, client.legalIOs[0].numInputs, client.legalIOs[0].numOutputs);
  blob.clearKeepingCapacity();
  writeIntegerBE(blob, 0);  // the total length, known at the end
  writeIntegerBE(blob, 0);
  writeIntegerBE(blob, aaxTypeID(info.vendorUniqueID));
  writeIntegerBE(blob, aaxTypeID(info.pluginUniqueID));
  writeIntegerBE(blob, nativeID);
  writeIntegerBE(blob, kAAXChunkID);
  while (blob.length < kTFXHeaderSize) blob.append(0);
  for (uint8_t b : chunk) blob.append(b);
  const auto total = uint32_t(blob.length);
  // Back-fills the zero placeholder with the total length, most significant byte first: a 300-byte
  // blob gets 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) blob[size_t(i)] = uint8_t(total >> (24 - 8 * i));
}

void enumerateTFX(Client& client, aax::ZorbelTFXCallback callback, void* user) {
  if (callback == nullptr) return;
  Vec<uint8_t> blob;
  for (int i = 0; i < client.presetBank->numPresets(); ++i) {
    std::string_view presetName = client.presetBank->preset(i)->name();
    Vec<char> name;
    // The buffer is one longer than the name for the terminator a string_view lacks; an empty name
    // gives a lone 0.
    name.resize(presetName.size() + 1);
    for (size_t k = 0; k < presetName.size(); ++k) name[k] = presetName[k];
    name[presetName.size()] = 0;
    // The same blob is refilled each time, so the pointer handed to the callback is stale after it
    // returns.
    writeTFXBlob(client, i, blob);
    callback(name.data, blob.data, blob.length, user);
  }
}

}  // namespace zorbel
