/*
 * Builds and serves the module's single VST3 plug-in factory. The plug-in's description from a
 * temporary client is flattened into fixed-size SDK records: factory info plus one PClassInfo2,
 * with a class ID made from the vendor and plug-in IDs. The host then reads those records back in
 * the ANSI or UTF-16 form it asks for and creates instances through the stored create function. A
 * process-wide pointer caches the factory until its reference count reaches zero.
 */
#include "zorbel/vst3/factory.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/vst3/client.h"

using namespace Steinberg;

namespace zorbel {

namespace {

// Holds no reference of its own: the first build's single reference goes to the caller, and
// release clears this pointer when the count reaches zero, so the next request builds afresh.
VST3PluginFactory* gPluginFactory = nullptr;

// Addresses shown by hosts when the plug-in names none.
constexpr std::string_view kPlaceholderURL = "https://example.invalid/";
constexpr std::string_view kPlaceholderEmail = "support@example.invalid";

// Byte i of the result is character i of the ID. For example, "Ab" gives 0x41 | 0x62 << 8 =
// 0x6241. A shorter ID leaves the high bytes zero, and characters past the fourth are ignored.
uint32_t littleEndianWord(std::string_view id) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4 && i < id.size(); ++i) word |= uint32_t(uint8_t(id[i])) << (8 * i);
  return word;
}

// ASCII fields widened unit by unit; the rest of the field is zeroed.
void widen(char16* out, size_t width, const char* text, size_t textWidth) {
  // Each ASCII byte becomes one UTF-16 unit, stopping at a NUL, the source width or the target
  // width, whichever comes first.
  size_t i = 0;
  for (; i < width && i < textWidth && text[i] != 0; ++i) out[i] = char16(uint8_t(text[i]));
  for (; i < width; ++i) out[i] = 0;
}

}  // namespace

void makeVST3ClassID(std::string_view vendorUniqueID, std::string_view pluginUniqueID, TUID out) {
  FUID id(0x0B20BA92, 0x0CE0B145, littleEndianWord(vendorUniqueID), littleEndianWord(pluginUniqueID));
  id.toTUID(out);
}

const char* vst3SubCategory(PluginCategory category) {
  switch (category) {
    case PluginCategory::Analyser: return "Fx|Analyzer";
    case PluginCategory::Delay: return "Fx|Delay";
    case PluginCategory::Distortion: return "Fx|Distortion";
    case PluginCategory::Dynamics: return "Fx|Dynamics";
    case PluginCategory::EQ: return "Fx|EQ";
    case PluginCategory::Spatial: return "Fx|Spatial";
    case PluginCategory::Modulation: return "Fx|Modulation";
    case PluginCategory::PitchShift: return "Fx|Pitch Shift";
    case PluginCategory::Reverb: return "Fx|Reverb";
    case PluginCategory::OtherEffect: return "Fx";
    case PluginCategory::Drum: return "Instrument|Drum";
    case PluginCategory::Sampler: return "Instrument|Sampler";
    case PluginCategory::Synth:
    case PluginCategory::OtherSynth: return "Instrument|Synth";
  }
  // Reached only for a value outside the enumerators. buildVST3PluginFactory treats the resulting
  // null as a fatal check.
  return nullptr;
}

void copyToFixedField(char* field, size_t width, std::string_view text) {
  size_t i = 0;
  // An embedded NUL ends the copy early, and everything after it is zeroed like the unused tail.
  for (; i < width && i < text.size() && text[i] != 0; ++i) field[i] = text[i];
  for (; i < width; ++i) field[i] = 0;
}

VST3PluginFactory::VST3PluginFactory(const PFactoryInfo& info, const PClassInfo2& cls, VST3CreateFunction create)
    : factoryInfo(info), classInfo(cls), createFunction(create) {}

tresult PLUGIN_API VST3PluginFactory::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  // The four interfaces form one inheritance chain, so a single IPluginFactory3 pointer serves
  // every one of them. Each success adds one reference that the caller must release.
  if (vst3abi::iidEqual(iid, FUnknown::iid) || vst3abi::iidEqual(iid, IPluginFactory::iid) ||
      vst3abi::iidEqual(iid, IPluginFactory2::iid) || vst3abi::iidEqual(iid, IPluginFactory3::iid)) {
    *obj = static_cast<IPluginFactory3*>(this);
    addRef();
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API VST3PluginFactory::addRef() { return uint32(refCount.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32 PLUGIN_API VST3PluginFactory::release() {
  // acq_rel makes every earlier use by other threads happen before the destruction that the last
  // release performs.
  int32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    if (gPluginFactory == this) gPluginFactory = nullptr;
    destroyObject(this);
  }
  return uint32(left);
}

tresult PLUGIN_API VST3PluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (info == nullptr) return kInvalidArgument;
  *info = factoryInfo;
  return kResultOk;
}

tresult PLUGIN_API VST3PluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (info == nullptr) return kInvalidArgument;
  // countClasses reports 1, so 0 is the only valid index.
  if (index != 0) return kInvalidArgument;
  *info = std::remove_pointer_t<decltype(info)>();
  std::memcpy(info->cid, classInfo.cid, sizeof(TUID));
  info->cardinality = classInfo.cardinality;
  std::memcpy(info->category, classInfo.category, sizeof(info->category));
  std::memcpy(info->name, classInfo.name, sizeof(info->name));
  return kResultOk;
}

tresult PLUGIN_API VST3PluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (info == nullptr) return kInvalidArgument;
  if (index != 0) return kInvalidArgument;
  *info = classInfo;
  return kResultOk;
}

tresult PLUGIN_API VST3PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (info == nullptr) return kInvalidArgument;
  if (index != 0) return kInvalidArgument;
  *info = std::remove_pointer_t<decltype(info)>();
  std::memcpy(info->cid, classInfo.cid, sizeof(TUID));
  info->cardinality = classInfo.cardinality;
  std::memcpy(info->category, classInfo.category, sizeof(info->category));
  // Text fields are widened to UTF-16. subCategories stays 8-bit in PClassInfoW, so it is copied
  // as raw bytes.
  widen(info->name, PClassInfo::kNameSize, classInfo.name, sizeof(classInfo.name));
  info->classFlags = classInfo.classFlags;
  std::memcpy(info->subCategories, classInfo.subCategories, sizeof(info->subCategories));
  widen(info->vendor, PClassInfo2::kVendorSize, classInfo.vendor, sizeof(classInfo.vendor));
  widen(info->version, PClassInfo2::kVersionSize, classInfo.version, sizeof(classInfo.version));
  widen(info->sdkVersion, PClassInfo2::kVersionSize, classInfo.sdkVersion, sizeof(classInfo.sdkVersion));
  return kResultOk;
}

tresult PLUGIN_API VST3PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (cid == nullptr || iid == nullptr) return kInvalidArgument;
  // Any class ID other than the single one built by makeVST3ClassID is refused.
  if (std::memcmp(cid, classInfo.cid, sizeof(TUID)) != 0) return kNoInterface;
  FUnknown* instance = createFunction(nullptr);
  if (instance == nullptr) return kNoInterface;
  TUID wanted;
  std::memcpy(wanted, iid, sizeof(TUID));
  tresult result = instance->queryInterface(wanted, obj);
  // Drops the reference returned by createFunction. On a successful query, *obj holds the
  // reference the query added; on failure, this release is the instance's last use here.
  instance->release();
  if (result != kResultOk) {
    *obj = nullptr;
    return kNoInterface;
  }
  return kResultOk;
}

VST3PluginFactory* buildVST3PluginFactory(Client* client, VST3CreateFunction create) {
  const PluginInfo& pi = client->pluginInfo;
  const char* subCategory = vst3SubCategory(pi.category);
  // A category outside the table is a broken plug-in description, not a host problem.
  ZB_CHECK(subCategory != nullptr);

  PFactoryInfo info;
  copyToFixedField(info.vendor, sizeof(info.vendor), pi.vendorName);
  copyToFixedField(info.url, sizeof(info.url), pi.pluginHomepage.empty() ? kPlaceholderURL : pi.pluginHomepage);
  copyToFixedField(info.email, sizeof(info.email),
                   pi.vendorSupportEmail.empty() ? kPlaceholderEmail : pi.vendorSupportEmail);
  // kUnicode tells hosts that getClassInfoUnicode is available.
  info.flags = PFactoryInfo::kUnicode;

  PClassInfo2 cls;
  makeVST3ClassID(pi.vendorUniqueID, pi.pluginUniqueID, cls.cid);
  cls.cardinality = PClassInfo::kManyInstances;
  copyToFixedField(cls.category, sizeof(cls.category), "Audio Module Class");
  copyToFixedField(cls.name, sizeof(cls.name), pi.pluginName);
  cls.classFlags = Vst::kSimpleModeSupported;
  copyToFixedField(cls.subCategories, sizeof(cls.subCategories), subCategory);
  copyToFixedField(cls.vendor, sizeof(cls.vendor), pi.vendorName);
  // Three ints with dots need at most 38 characters, so 64 never truncates. For example, 1.4.0
  // gives "1.4.0", which is then cut to the width of cls.version if needed.
  char version[64];
  std::snprintf(version, sizeof(version), "%d.%d.%d", int(pi.publicVersion.major), int(pi.publicVersion.minor),
                int(pi.publicVersion.patch));
  copyToFixedField(cls.version, sizeof(cls.version), version);
  copyToFixedField(cls.sdkVersion, sizeof(cls.sdkVersion), "VST 3.6.11");
  return createObject<VST3PluginFactory>(info, cls, create);
}

IPluginFactory* getPluginFactoryInternal() {
  // Keeps the floating-point environment under this guard for the whole lookup or build.
  FloatingPointGuard guard;
  if (gPluginFactory != nullptr) {
    // Every caller receives its own reference, so each must release it.
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  Client* description = createClientInstance();
  gPluginFactory = buildVST3PluginFactory(description, createVST3Client);
  // The factory keeps only copies in fixed fields and the create function, so the temporary
  // description client can go once the build is done.
  destroyObject(description);
  return gPluginFactory;
}

}  // namespace zorbel
