// The exports of the AAX library. Every entry that creates, describes or reports runs under the
// floating-point guard; ACFRegisterComponent and ACFGetClassFactory do nothing that needs it.
// The native tests link this file directly.
#include "zorbel/aax/entry.h"

#include "zorbel/aax/describe.h"
#include "zorbel/aax/tfx.h"
#include "zorbel/aax/unknown.h"
#include "zorbel/aax/wrappers.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"

using namespace zorbel;
using namespace zorbel::aax;

namespace {

// Only ACFStartup and ACFShutdown touch it; the host calls them at load and unload.
AAX_VHostServices* hostServices = nullptr;

}  // namespace

bool zorbel::aaxHostServicesExist() { return hostServices != nullptr; }

extern "C" ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** definition) {
  FloatingPointGuard guard;
  if (definition == nullptr) return AAX_ERROR_NULL_OBJECT;
  *definition = nullptr;
  AAX_VCollection collection(host);
  ACFRESULT result = describe(collection);
  if (result == AAX_SUCCESS) {
    auto* answer =
        static_cast<IACFPluginDefinition*>(queryHostInterface(collection.unknown(), IID_IACFPluginDefinition));
    if (answer == nullptr) result = AAX_ERROR_NULL_OBJECT;
    *definition = answer;
  }
  return result;
}

extern "C" ACFRESULT ACFRegisterComponent(IACFUnknown*, uint32_t, IACFComponentDefinition** component) {
  if (component != nullptr) *component = nullptr;
  return ACF_OK;
}

extern "C" ACFRESULT ACFGetClassFactory(IACFUnknown*, const acfCLSID*, const acfIID*, void** factory) {
  if (factory != nullptr) *factory = nullptr;
  return AAX_ERROR_UNIMPLEMENTED;
}

extern "C" ACFRESULT ACFCanUnloadNow(IACFUnknown*) {
  FloatingPointGuard guard;
  return liveObjects.load(std::memory_order_acquire);
}

extern "C" ACFRESULT ACFStartup(IACFUnknown* host) {
  FloatingPointGuard guard;
  if (hostServices == nullptr && host != nullptr) {
    hostServices = createObject<AAX_VHostServices>(host);
  } else if (hostServices != nullptr && host == nullptr) {
    destroyObject(hostServices);
    hostServices = nullptr;
  }
  return ACF_OK;
}

extern "C" ACFRESULT ACFShutdown(IACFUnknown*) {
  FloatingPointGuard guard;
  destroyObject(hostServices);
  hostServices = nullptr;
  return ACF_OK;
}

extern "C" ACFRESULT ACFGetSDKVersion(uint64_t* version) {
  FloatingPointGuard guard;
  if (version != nullptr) *version = kACFSDKVersion;
  return ACF_OK;
}

extern "C" void ZorbelEnumerateTFX(ZorbelTFXCallback callback, void* user) {
  FloatingPointGuard guard;
  if (callback == nullptr) return;
  Owned<Client> client(createClientInstance());
  enumerateTFX(*client, callback, user);
}
