// zorbel.vst3.factory: the one plug-in factory of the library.
//
// A host loads the library, calls GetPluginFactory and reads from the factory the one class it
// offers (an "Audio Module Class" whose instances are VST3Client objects), then creates
// instances through it. The factory lives from the first GetPluginFactory until the host
// releases its last reference; a later call builds a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "zorbel/client/client.h"
#include "zorbel/vst3/sdk.h"

namespace zorbel {

using VST3CreateFunction = Steinberg::FUnknown* (*)(void* context);

// The class ID: the words 0x0B20BA92, 0x0CE0B145, V and P, where V and P are the four characters
// of the vendor and plug-in IDs read as little-endian 32-bit integers, in the platform's UID
// byte order (Linux: each word big-endian, so the IDs' characters appear reversed).
void makeVST3ClassID(std::string_view vendorUniqueID, std::string_view pluginUniqueID, Steinberg::TUID out);

// "Fx|Pitch Shift" and the rest; null outside 0 ... 13.
const char* vst3SubCategory(PluginCategory category);

// Copies text into a fixed field byte by byte up to its end or the field's width and zeroes the
// rest; a text that fills the whole field keeps no terminator.
void copyToFixedField(char* field, size_t width, std::string_view text);

class VST3PluginFactory final : public Steinberg::IPluginFactory3 {
 public:
  VST3PluginFactory(const Steinberg::PFactoryInfo& info, const Steinberg::PClassInfo2& classInfo,
                    VST3CreateFunction create);

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  // At zero the factory is destroyed and, when it is the process's factory, forgotten.
  Steinberg::uint32 PLUGIN_API release() override;

  Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
  Steinberg::int32 PLUGIN_API countClasses() override { return 1; }
  Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
  Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
  Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
  // Creates an instance of the class cid and queries it for iid; an unknown class or a failed
  // query gives *obj null and kNoInterface.
  Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override;
  Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown*) override { return Steinberg::kNotImplemented; }

  std::atomic<int32_t> refCount{1};
  Steinberg::PFactoryInfo factoryInfo;
  Steinberg::PClassInfo2 classInfo;
  VST3CreateFunction createFunction;
};

// The process's factory with one more reference, built on first use from a temporary plug-in
// client (createClientInstance). Not locked: hosts ask for it from one thread before using it.
// [any thread] may allocate
Steinberg::IPluginFactory* getPluginFactoryInternal();

// Builds a factory (one reference) describing the client's plug-in, with create as the class's
// create function. The client is only read. may allocate
VST3PluginFactory* buildVST3PluginFactory(Client* client, VST3CreateFunction create);

}  // namespace zorbel
