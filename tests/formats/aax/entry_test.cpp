// The library's exports, its reference-counted objects, and the host's two C++ classes reached
// through our own declarations.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/aax/harness.h"
#include "support/fpstate.h"
#include "zorbel/aax/unknown.h"

namespace zbtest {
namespace {

TEST(ACFEntry, VersionClassFactoryAndComponents) {
  uint64_t version = 0;
  EXPECT_EQ(ACFGetSDKVersion(&version), ACF_OK);
  // The exact 64-bit version value is pinned.
  EXPECT_EQ(version, 0x0000020300BF7318ull);
  // A null out pointer is accepted and still gives ACF_OK.
  EXPECT_EQ(ACFGetSDKVersion(nullptr), ACF_OK);

  zbaax::Host host;
  // The out pointer starts non-null so the next checks prove the call clears it.
  void* factory = &version;
  // No class factory is offered: the answer is -20009 for every argument set tried, including all
  // null.
  EXPECT_EQ(ACFGetClassFactory(host.unknown(), &IID_IACFUnknown, &IID_IACFUnknown, &factory), -20009);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(ACFGetClassFactory(host.unknown(), &IID_IACFUnknown, &IID_IACFUnknown, nullptr), -20009);
  EXPECT_EQ(ACFGetClassFactory(nullptr, nullptr, nullptr, nullptr), -20009);

  // The same non-null preset shows that component registration writes null back while still
  // returning ACF_OK.
  IACFComponentDefinition* component = reinterpret_cast<IACFComponentDefinition*>(&version);
  EXPECT_EQ(ACFRegisterComponent(host.unknown(), 0, &component), ACF_OK);
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(ACFRegisterComponent(host.unknown(), 7, nullptr), ACF_OK);
  // Neither registration touched the host.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.problems.empty());
}

TEST(ACFEntry, StartupMakesTheHostServicesOnceAndShutdownDropsThem) {
  zbaax::Host host;
  // A shutdown before any startup still succeeds.
  EXPECT_EQ(ACFShutdown(nullptr), ACF_OK);  // nothing to drop
  EXPECT_FALSE(zorbel::aaxHostServicesExist());

  EXPECT_EQ(ACFStartup(host.unknown()), ACF_OK);
  EXPECT_TRUE(zorbel::aaxHostServicesExist());
  // A second startup with services already made creates nothing new. The count stays 1 and the
  // services hold one reference.
  EXPECT_EQ(ACFStartup(host.unknown()), ACF_OK);
  EXPECT_EQ(host.count("create HostServices"), 1u);
  EXPECT_EQ(host.referencesOf(host.first(zbaax::Kind::HostServices)), 1);

  EXPECT_EQ(ACFStartup(nullptr), ACF_OK);  // a null host drops them
  EXPECT_FALSE(zorbel::aaxHostServicesExist());
  // Dropping services that are already gone is still ACF_OK.
  EXPECT_EQ(ACFStartup(nullptr), ACF_OK);

  EXPECT_EQ(ACFStartup(host.unknown()), ACF_OK);
  // After a drop, the next startup makes a fresh host-services object, so the count becomes 2.
  EXPECT_EQ(host.count("create HostServices"), 2u);
  // Shutdown with a host also drops the services and returns their reference.
  EXPECT_EQ(ACFShutdown(host.unknown()), ACF_OK);
  EXPECT_FALSE(zorbel::aaxHostServicesExist());
  EXPECT_EQ(host.heldReferences(), "");
  EXPECT_TRUE(host.problems.empty());
}

TEST(ACFEntry, RegisterPluginHandsBackTheCollection) {
  zbaax::Host host;
  IACFPluginDefinition* definition = nullptr;
  ASSERT_EQ(ACFRegisterPlugin(host.unknown(), &definition), ACF_OK);
  EXPECT_EQ(host.nameOf(definition), "Collection1");
  EXPECT_EQ(host.referencesOf(definition), 1);  // the host's, from the query
  definition->Release();
  EXPECT_EQ(host.heldReferences(), "");

  size_t before = host.calls.size();
  // A null out pointer gives -20004 before any description, so the host's call list keeps its
  // length.
  EXPECT_EQ(ACFRegisterPlugin(host.unknown(), nullptr), -20004);
  EXPECT_EQ(host.calls.size(), before);  // nothing described for nobody

  definition = reinterpret_cast<IACFPluginDefinition*>(&before);
  EXPECT_EQ(ACFRegisterPlugin(nullptr, &definition), -20004);  // no host: no effect descriptor
  EXPECT_EQ(definition, nullptr);
  EXPECT_TRUE(host.problems.empty());
}

// Refused queries leave the count alone; the answered ones add one reference each.
TEST(ACFUnknown, QueriesAndReferenceCounts) {
  // Counts are taken relative to whatever is alive at the start. ACFCanUnloadNow reports that live
  // count here.
  const int32_t live = zorbel::aax::liveObjects.load();
  IACFUnknown* effect = zorbel::createEffectParametersObject();
  EXPECT_EQ(ACFCanUnloadNow(nullptr), live + 1);
  // A freshly created object has zero references, so the first AddRef returns 1 even though it
  // already counts as live.
  EXPECT_EQ(effect->AddRef(), 1u);

  // The out pointer points at itself, so a refused query visibly nulls it.
  void* out = &out;
  const acfIID unknownID = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(effect->QueryInterface(&unknownID, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(uint32_t(ACF_E_NOINTERFACE), 0x80000004u);
  EXPECT_EQ(out, nullptr);
  // Only versions 1 to 3 of the effect-parameters interface are answered; version 4 is refused.
  EXPECT_EQ(effect->QueryInterface(&IID_IAAXEffectParametersV4, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(effect->QueryInterface(nullptr, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(effect->QueryInterface(&IID_IAAXEffectParametersV1, nullptr), ACF_E_NOINTERFACE);
  // Reaching 2 here proves that none of the refused queries added a reference.
  EXPECT_EQ(effect->AddRef(), 2u);
  EXPECT_EQ(effect->Release(), 1u);

  // IUnknown is the controlling unknown, a different pointer that leads to the same object.
  IACFUnknown* controlling = nullptr;
  // The count goes from 1 to 2. Each loop query adds one and its Release removes it, and the
  // client query adds a third, so the Release below returns 2.
  ASSERT_EQ(effect->QueryInterface(&IID_IACFUnknown, reinterpret_cast<void**>(&controlling)), ACF_OK);
  EXPECT_NE(static_cast<void*>(controlling), static_cast<void*>(effect));
  void* face = nullptr;
  for (const acfIID* iid : {&IID_IAAXEffectParametersV1, &IID_IAAXEffectParametersV2, &IID_IAAXEffectParametersV3}) {
    ASSERT_EQ(controlling->QueryInterface(iid, &face), ACF_OK);
    // Every effect-parameters version queried through the controlling unknown yields the effect
    // pointer itself.
    EXPECT_EQ(face, static_cast<void*>(effect));
    static_cast<IACFUnknown*>(face)->Release();
  }
  ASSERT_EQ(controlling->QueryInterface(&zorbel::IID_IACFAAXClient, &face), ACF_OK);
  EXPECT_EQ(face, static_cast<void*>(effect));
  EXPECT_EQ(controlling->Release(), 2u);
  // Dropping the client-interface reference returns the count to 1, the test's own.
  EXPECT_EQ(static_cast<IACFUnknown*>(face)->Release(), 1u);

  // The editor object answers its own interface and not the effect's.
  IACFUnknown* gui = zorbel::createEffectGUIObject();
  EXPECT_EQ(ACFCanUnloadNow(nullptr), live + 2);
  // The new editor object starts at zero references; this query takes it to 1.
  ASSERT_EQ(gui->QueryInterface(&IID_IAAXEffectGUIV1, &face), ACF_OK);
  EXPECT_EQ(face, static_cast<void*>(gui));
  EXPECT_EQ(gui->QueryInterface(&IID_IAAXEffectParametersV1, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(gui->Release(), 0u);  // from 1 to 0: destroyed
  // Destroying the editor lowers the live count by one.
  EXPECT_EQ(ACFCanUnloadNow(nullptr), live + 1);

  EXPECT_EQ(effect->Release(), 0u);
  EXPECT_EQ(ACFCanUnloadNow(nullptr), live);
}

// Our declarations of the host's two C++ classes reach the slots of the host's MSVC tables.
TEST(ACFEntry, HostStringAndMIDINodeSlots) {
  zbaax::Host host;
  // This string can hold up to 12 characters and starts with the text "abc".
  AAX_IString* string = host.makeString(12, "abc");
  EXPECT_EQ(string->Length(), 3u);      // slot 1
  EXPECT_EQ(string->MaxLength(), 12u);  // slot 2
  EXPECT_STREQ(string->Get(), "abc");   // slot 3
  string->Set("Vokrin");                // slot 4
  // textOf reads the text from the host's side, showing the slot-4 call reached the host's own
  // object.
  EXPECT_EQ(host.textOf(string), "Vokrin");

  // Value-initialisation zeroes every field before the timestamp and first data byte are set.
  AAX_CMidiPacket packet{};
  packet.mTimestamp = 17;
  packet.mData[0] = 0x90;
  AAX_IMIDINode* node = host.makeMIDINode({packet});
  AAX_CMidiStream* stream = nullptr;
  {
    zorbel::FloatingPointGuard render;  // as the process procedure asks it
    stream = node->GetNodeBuffer();     // slot 1
  }
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->mBufferSize, 1u);
  EXPECT_EQ(stream->mBuffer[0].mTimestamp, 17u);
  // The host counted exactly one buffer request.
  EXPECT_EQ(host.nodeBufferQuestions, 1);
  EXPECT_TRUE(host.problems.empty()) << host.problems.front();
}

// The caller-state object is made before the call and checked after it. Any callable works, since
// only its side effects matter.
template <class F>
void expectGuarded(const char* what, F&& call) {
  SCOPED_TRACE(what);
  OddCallerFPState caller;
  call();
  caller.expectRestored();
}

TEST(ACFEntry, GuardedEntriesRestoreTheCallersFloatingPointState) {
  zbaax::Host host;
  IACFPluginDefinition* definition = nullptr;
  // The lambda captures by reference, so the definition it writes is visible after the guarded
  // call.
  expectGuarded("ACFRegisterPlugin", [&] { ACFRegisterPlugin(host.unknown(), &definition); });
  ASSERT_NE(definition, nullptr);
  definition->Release();
  // The guard is in place while the description calls the host.
  for (uint32_t mxcsr : host.callMXCSR) EXPECT_EQ(mxcsr, zorbel::kGuardMXCSR);
  expectGuarded("ACFCanUnloadNow", [&] { ACFCanUnloadNow(nullptr); });
  expectGuarded("ACFStartup", [&] { ACFStartup(host.unknown()); });
  expectGuarded("ACFShutdown", [&] { ACFShutdown(nullptr); });
  uint64_t version = 0;
  expectGuarded("ACFGetSDKVersion", [&] { ACFGetSDKVersion(&version); });
  int blobs = 0;
  expectGuarded("ZorbelEnumerateTFX", [&] {
    // The captureless lambda converts to the plain function pointer the C callback needs. The user
    // pointer carries the counter.
    ZorbelEnumerateTFX([](const char*, const void*, size_t, void* user) { ++*static_cast<int*>(user); }, &blobs);
  });
  EXPECT_EQ(blobs, 12);

  // These procedures were recorded by the registration above, so that registration must come
  // first.
  auto createEffect = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[0]);
  auto createEditor = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[1]);
  ASSERT_NE(createEffect, nullptr);
  ASSERT_NE(createEditor, nullptr);
  ASSERT_FALSE(host.processProcs.empty());
  IACFUnknown* effect = nullptr;
  IACFUnknown* editor = nullptr;
  expectGuarded("effect creation", [&] { effect = createEffect(); });
  expectGuarded("editor creation", [&] { editor = createEditor(); });
  // Created objects start at zero references; these AddRefs give the test one reference each,
  // which the Releases below return.
  effect->AddRef();
  editor->AddRef();

  // The process procedure, with a rendering effect behind field 7.
  auto* params = static_cast<AAX_IACFEffectParameters_V3*>(static_cast<void*>(effect));
  IACFUnknown* controller = host.makeController(effect);
  // Field 7 is filled only after Initialize. The process procedure reads it, so this order is
  // required before rendering.
  ASSERT_EQ(params->Initialize(controller), AAX_SUCCESS);
  zbaax::RenderContext context;
  ASSERT_EQ(params->ResetFieldData(7, context.objectBlock, 8), AAX_SUCCESS);
  std::vector<float> left(256, 0.1f), right(256, -0.1f), outLeft(256), outRight(256);
  float* in[] = {left.data(), right.data()};
  float* out[] = {outLeft.data(), outRight.data()};
  context.setChannels(in, 2, out, 2);
  auto process = reinterpret_cast<AAX_CProcessProc>(host.processProcs[0]);
  // Rendering 256 frames through the process procedure must also restore the caller's
  // floating-point state.
  expectGuarded("process procedure", [&] { context.render(process, 256); });
  // The render asked the host for transport information at least once.
  EXPECT_GT(host.transportQuestions, 0);
  // Uninitialize comes before the Releases so that the controller is given back and no references
  // remain.
  params->Uninitialize();
  effect->Release();
  editor->Release();
  EXPECT_EQ(host.heldReferences(), "");
  EXPECT_TRUE(host.problems.empty()) << host.problems.front();
}

}  // namespace
}  // namespace zbtest
