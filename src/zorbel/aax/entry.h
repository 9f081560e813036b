// The exports of the AAX library, as the native tests and the native test host call them (no
// library is loaded). cmake/exports/aax.def names them on Windows, where x86-64 has one calling
// convention and the names carry no decoration.
//
// Null out pointers get nothing written; results are 0 for success, negative for errors (except
// ACFCanUnloadNow, which answers the count of live objects).
#pragma once

#include <cstdint>

#include "zorbel/aax/abi.h"

// Describes the plug-in into the host's collection and hands the collection back as the plug-in
// definition: 0, the description's error, or AAX_ERROR_NULL_OBJECT (also for a null out).
extern "C" zorbel::aax::ACFRESULT ACFRegisterPlugin(zorbel::aax::IACFUnknown* host,
                                                    zorbel::aax::IACFPluginDefinition** definition);
// No components: writes null, returns 0.
extern "C" zorbel::aax::ACFRESULT ACFRegisterComponent(zorbel::aax::IACFUnknown* host, uint32_t index,
                                                       zorbel::aax::IACFComponentDefinition** component);
// No class factory: writes null, returns AAX_ERROR_UNIMPLEMENTED.
extern "C" zorbel::aax::ACFRESULT ACFGetClassFactory(zorbel::aax::IACFUnknown* host, const zorbel::aax::acfCLSID* clsid,
                                                     const zorbel::aax::acfIID* iid, void** factory);
// The live effect and editor objects; 0 when the library may be unloaded.
extern "C" zorbel::aax::ACFRESULT ACFCanUnloadNow(zorbel::aax::IACFUnknown* host);
// With a host: the host services, made once. With null: they are dropped.
extern "C" zorbel::aax::ACFRESULT ACFStartup(zorbel::aax::IACFUnknown* host);
extern "C" zorbel::aax::ACFRESULT ACFShutdown(zorbel::aax::IACFUnknown* host);
extern "C" zorbel::aax::ACFRESULT ACFGetSDKVersion(uint64_t* version);
// Every factory preset's TFX blob, in bank order.
extern "C" void ZorbelEnumerateTFX(zorbel::aax::ZorbelTFXCallback callback, void* user);

namespace zorbel {
// Whether the library holds the host services now (between ACFStartup with a host and
// ACFShutdown). [any thread]
bool aaxHostServicesExist();
}  // namespace zorbel
