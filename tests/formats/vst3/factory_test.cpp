// The library's factory and the interface identifiers' byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fpstate.h"
#include "zorbel/vst3/client.h"
#include "zorbel/vst3/factory.h"

namespace zbtest {
namespace {

using namespace Steinberg;

// Copies at most width UTF-16 units, stopping at the first zero unit, and truncates each unit to a
// char. This only gives readable text for ASCII, which is all these tests compare.
std::string narrow16(const char16* text, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && text[i] != 0; ++i) s += char(text[i]);
  return s;
}

// Checks only as many leading bytes as want lists and reports the index of each mismatch. The
// caller must pass a buffer at least that long.
void expectBytes(const void* bytes, std::initializer_list<int> want) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  size_t i = 0;
  for (int w : want) {
    EXPECT_EQ(b[i], w) << "byte " << i;
    ++i;
  }
}

TEST(VST3Factory, DescribesTheProduct) {
  IPluginFactory* base = zorbel::getPluginFactoryInternal();
  void* face = nullptr;
  // queryInterface adds a reference to the same factory, so both base and factory are released at
  // the end before the count can reach zero.
  ASSERT_EQ(base->queryInterface(IPluginFactory3::iid, &face), kResultOk);
  auto* factory = static_cast<IPluginFactory3*>(face);

  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Orvane Verari");
  EXPECT_STREQ(info.url, "https://orvaneverari.com/vokrin/");
  EXPECT_STREQ(info.email, "support@orvaneverari.com");
  EXPECT_EQ(info.flags, 16);

  EXPECT_EQ(factory->countClasses(), 1);
  PClassInfo2 cls;
  ASSERT_EQ(factory->getClassInfo2(0, &cls), kResultOk);
  expectBytes(cls.cid, {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45, 0x6E, 0x76, 0x72, 0x4F, 0x38, 0x30, 0x7A, 0x4B});
  EXPECT_EQ(cls.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(cls.category, "Audio Module Class");
  EXPECT_STREQ(cls.name, "Vokrin 3");
  EXPECT_EQ(cls.classFlags, 2u);
  EXPECT_STREQ(cls.subCategories, "Fx|Pitch Shift");
  EXPECT_STREQ(cls.vendor, "Orvane Verari");
  EXPECT_STREQ(cls.version, "3.0.0");
  EXPECT_STREQ(cls.sdkVersion, "VST 3.6.11");
  // The factory describes exactly one class, so index 1 is already out of range.
  EXPECT_EQ(factory->getClassInfo2(1, &cls), kInvalidArgument);

  PClassInfo plain;
  ASSERT_EQ(factory->getClassInfo(0, &plain), kResultOk);
  // The plain and the extended class records must carry the identical 16-byte class ID.
  EXPECT_EQ(std::memcmp(plain.cid, cls.cid, 16), 0);
  EXPECT_STREQ(plain.name, "Vokrin 3");
  PClassInfoW wide;
  ASSERT_EQ(factory->getClassInfoUnicode(0, &wide), kResultOk);
  // A width of 64 keeps the scan inside the field even if the plug-in wrote no terminator.
  EXPECT_EQ(narrow16(wide.name, 64), "Vokrin 3");
  EXPECT_EQ(narrow16(wide.vendor, 64), "Orvane Verari");
  EXPECT_EQ(narrow16(wide.sdkVersion, 64), "VST 3.6.11");
  EXPECT_STREQ(wide.subCategories, "Fx|Pitch Shift");
  // A negative index is rejected like an index past the end.
  EXPECT_EQ(factory->getClassInfoUnicode(-1, &wide), kInvalidArgument);
  EXPECT_EQ(factory->setHostContext(nullptr), kNotImplemented);

  // Instances answer every face; unknown classes and interfaces give null.
  void* obj = nullptr;
  // createInstance takes the IDs as char pointers, so both TUIDs are cast. The component interface
  // is the one asked for here.
  ASSERT_EQ(factory->createInstance(reinterpret_cast<const char*>(cls.cid), reinterpret_cast<const char*>(Vst::IComponent::iid.toTUID()), &obj), kResultOk);
  auto* component = static_cast<Vst::IComponent*>(obj);
  // Each queryInterface adds a reference, which is dropped at once. That way the release after the
  // loop can show the count back at zero.
  for (const FUID* id : {&Vst::IAudioProcessor::iid, &Vst::IEditController::iid}) {
    void* other = nullptr;
    EXPECT_EQ(component->queryInterface(id->toTUID(), &other), kResultOk);
    static_cast<FUnknown*>(other)->release();
  }
  // A result of 0 means createInstance handed out exactly one reference and nothing else kept one.
  EXPECT_EQ(component->release(), 0u);
  TUID wrong;
  std::memcpy(wrong, cls.cid, 16);
  // Flipping the low bit of the last byte gives an ID one bit away from the real one. This shows
  // the factory compares all 16 bytes.
  wrong[15] ^= 1;
  // obj is preset to a non-null value so the test can see that a failed createInstance clears it.
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(wrong), reinterpret_cast<const char*>(Vst::IComponent::iid.toTUID()), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  obj = reinterpret_cast<void*>(1);
  // A known class but an interface its instances do not offer also fails and clears obj.
  EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(cls.cid), reinterpret_cast<const char*>(IPlugView::iid.toTUID()), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);

  // This drops the reference taken by queryInterface; the reference from getPluginFactoryInternal
  // then falls to zero on the next line.
  factory->release();
  EXPECT_EQ(base->release(), 0u);
}

// While any reference remains, each call returns the same object and adds one reference. The
// second call leaves the count at 2, and the two releases take it to 1 and then 0.
TEST(VST3Factory, OneFactoryUntilTheLastReferenceGoes) {
  IPluginFactory* first = zorbel::getPluginFactoryInternal();
  IPluginFactory* second = zorbel::getPluginFactoryInternal();
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->release(), 1u);
  EXPECT_EQ(first->release(), 0u);
  // A new one is built after the last release.
  IPluginFactory* third = zorbel::getPluginFactoryInternal();
  // The rebuilt factory starts at a count of 1, so addRef reports 2.
  EXPECT_EQ(third->addRef(), 2u);
  EXPECT_EQ(third->release(), 1u);
  EXPECT_EQ(third->release(), 0u);
}

TEST(VST3Factory, EntryRestoresTheCallersFloatingPointState) {
  // The caller's state is set up before the entry call and checked right after it. The entry point
  // must leave the caller's floating-point state as it found it.
  OddCallerFPState caller;
  IPluginFactory* factory = zorbel::getPluginFactoryInternal();
  caller.expectRestored();
  factory->release();
}

TEST(VST3Factory, ClassIdAndFields) {
  TUID cid;
  // The first eight bytes match those of the factory's class ID checked in the first test. Each
  // four-character code then follows with its characters reversed, so "ABCD" becomes D, C, B, A.
  zorbel::makeVST3ClassID("ABCD", "WXYZ", cid);
  // On Linux the words are stored most significant byte first.
  expectBytes(cid, {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45, 'D', 'C', 'B', 'A', 'Z', 'Y', 'X', 'W'});

  char field[8];
  // The field is filled with 'x' first so the test can see that the copy zero-fills everything
  // after the text.
  std::memset(field, 'x', sizeof(field));
  zorbel::copyToFixedField(field, sizeof(field), "abc");
  EXPECT_EQ(std::string(field, 8), std::string("abc\0\0\0\0\0", 8));
  // A source longer than the field is cut to the field's eight bytes.
  zorbel::copyToFixedField(field, sizeof(field), "abcdefghij");
  EXPECT_EQ(std::string(field, 8), "abcdefgh");  // full field: no terminator

  // The table is indexed by category value, and the last two categories map to the same
  // subcategory.
  const char* expected[] = {"Fx|Analyzer",    "Fx|Delay",        "Fx|Distortion",      "Fx|Dynamics", "Fx|EQ",
                            "Fx|Spatial",     "Fx|Modulation",   "Fx|Pitch Shift",     "Fx|Reverb",   "Fx",
                            "Instrument|Drum", "Instrument|Sampler", "Instrument|Synth", "Instrument|Synth"};
  for (int c = 0; c < 14; ++c) EXPECT_STREQ(zorbel::vst3SubCategory(zorbel::PluginCategory(c)), expected[c]) << c;
  // The first value past the table gives null rather than a string.
  EXPECT_EQ(zorbel::vst3SubCategory(zorbel::PluginCategory(14)), nullptr);
}

TEST(VST3Factory, InterfaceIdentifiersInNonComByteOrder) {
  // Each identifier is compared byte by byte as toTUID lays it out; hosts match these bytes
  // exactly.
  expectBytes(FUnknown::iid.toTUID(), {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
  expectBytes(Vst::IComponent::iid.toTUID(),
              {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02});
  expectBytes(Vst::IAudioProcessor::iid.toTUID(),
              {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C, 0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D});
  expectBytes(Vst::IEditController::iid.toTUID(),
              {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D, 0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E});
  expectBytes(IPluginFactory::iid.toTUID(),
              {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F, 0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F});
}

}  // namespace
}  // namespace zbtest
