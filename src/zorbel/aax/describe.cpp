/*
 * Builds the host-facing description of the plug-in from a freshly created client's plug-in info
 * and legal channel layouts: one effect descriptor with names, category and creation procedures,
 * and one algorithm component per legal layout. Each component lays out the context fields that
 * AAXClient::render and processProc read and attaches the native process procedure. Host call
 * results are combined with |=, so any failing call leaves the overall result non-zero, and the
 * effect joins the collection only when every call succeeded. Small helpers turn text, channel
 * counts and categories into the host's type identifiers, stem formats and category bits.
 */
#include "zorbel/aax/describe.h"

#include <algorithm>

#include "zorbel/aax/client.h"
#include "zorbel/aax/gui.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/vec.h"

namespace zorbel {

using namespace aax;

namespace {

// A zero-terminated copy of at most maxChars characters of text. may allocate
class CText {
 public:
  // Copies min(text.size(), maxChars) characters and then a terminator; with the default npos the
  // whole text is copied, and "Reverb" with maxChars 3 becomes "Rev" in a four-element buffer.
  explicit CText(std::string_view text, size_t maxChars = std::string_view::npos) {
    size_t n = std::min(text.size(), maxChars);
    chars.resize(n + 1);
    std::copy(text.begin(), text.begin() + std::ptrdiff_t(n), chars.data);
    chars[n] = 0;
  }
  const char* c_str() const { return chars.data; }

 private:
  Vec<char> chars;
};

// Names of this many characters or more also get a shorter form.
constexpr size_t kLongName = 32;
// The shorter form keeps one character fewer than this, so a 20-character package name is also
// added as its first 16 characters.
constexpr size_t kLongPackageName = 17;

// Context fields of an algorithm component.
constexpr AAX_CFieldIndex kFieldAudioIn = 0;
constexpr AAX_CFieldIndex kFieldAudioOut = 1;
constexpr AAX_CFieldIndex kFieldBufferLength = 2;
constexpr AAX_CFieldIndex kFieldMIDIIn = 3;
constexpr AAX_CFieldIndex kFieldMIDIOut = 4;
// Fields 5 and 8 are declared as 4-byte private data so that the numbering of the fields after
// them stays fixed.
constexpr AAX_CFieldIndex kFieldPrivate5 = 5;
constexpr AAX_CFieldIndex kFieldTransport = 6;
// Declared below as 8 bytes, enough for a 64-bit pointer; ResetFieldData receives the object's
// address here, and processProc renders only the contexts where it is set.
constexpr AAX_CFieldIndex kFieldObject = 7;
constexpr AAX_CFieldIndex kFieldPrivate8 = 8;

// When the plug-in neither receives nor sends MIDI, fields 3 and 4 still exist as 4-byte private
// data, so every layout has the same field indices.
AAX_Result describeComponent(AAX_VEffectDescriptor& effect, const PluginInfo& info, const LegalIO& io) {
  AAX_VComponentDescriptor* component = effect.NewComponentDescriptor();
  if (component == nullptr) return AAX_ERROR_NULL_OBJECT;
  AAX_Result result = component->AddPrivateData(kFieldPrivate5, 4, 0);
  if (info.receivesMIDI)
    result |= component->AddMIDINode(kFieldMIDIIn, AAX_eMIDINodeType_LocalInput, "InputMIDI", 0xFFFF);
  else
    result |= component->AddPrivateData(kFieldMIDIIn, 4, 0);
  if (info.sendsMIDI)
    result |= component->AddMIDINode(kFieldMIDIOut, AAX_eMIDINodeType_LocalOutput, "OutputMIDI", 0xFFFF);
  else
    result |= component->AddPrivateData(kFieldMIDIOut, 4, 0);
  result |= component->AddMIDINode(kFieldTransport, AAX_eMIDINodeType_Transport, "Transport", 0xFFFF);
  result |= component->AddAudioIn(kFieldAudioIn);
  result |= component->AddAudioOut(kFieldAudioOut);
  result |= component->AddAudioBufferLength(kFieldBufferLength);
  result |= component->AddPrivateData(kFieldObject, 8, 0);  // the effect object's address
  result |= component->AddPrivateData(kFieldPrivate8, 4, 0);

  // Without its property map the process procedure cannot be described: it is left out.
  if (AAX_VPropertyMap* properties = component->NewPropertyMap()) {
    const struct {
      int32_t property;
      uint32_t value;
    } table[] = {
        {AAX_eProperty_LatencyContribution, uint32_t(kAAXDescribedLatency)},
        {AAX_eProperty_InputStemFormat, aaxStemFormat(io.numInputs)},
        {AAX_eProperty_OutputStemFormat, aaxStemFormat(io.numOutputs)},
        {AAX_eProperty_CanBypass, 1},
        {AAX_eProperty_ManufacturerID, aaxTypeID(info.vendorUniqueID)},
        {AAX_eProperty_ProductID, aaxTypeID(info.pluginUniqueID)},
        {AAX_eProperty_PlugInID_Native, aaxNativePlugInID(info, io.numInputs, io.numOutputs)},
        {AAX_eProperty_PlugInID_AudioSuite, aaxAudioSuitePlugInID(info, io.numInputs, io.numOutputs)},
        {AAX_eProperty_DisableAudioSuiteReverse, 1},
    };
    // The process procedure is registered with the same property map, which ties it to this
    // layout's stem formats and plug-in IDs.
    for (const auto& entry : table) result |= properties->AddProperty(entry.property, AAX_CPropertyValue(entry.value));
    result |= component->AddProcessProc_Native(&AAXClient::processProc, properties);
  } else {
    result |= AAX_ERROR_NULL_OBJECT;
  }
  result |= effect.AddComponent(component);
  return result;
}

}  // namespace

uint32_t aaxTypeID(std::string_view text) {
  uint32_t id = 0;
  // Packs up to the first four bytes, first byte highest, padding with zero bytes: "ab" gives
  // 0x61620000 and anything past four bytes is ignored.
  for (size_t i = 0; i < 4; ++i) id = (id << 8) | (i < text.size() ? uint8_t(text[i]) : 0);
  return id;
}

uint32_t aaxStemFormat(int32_t channels) {
  static constexpr uint32_t formats[] = {AAX_eStemFormat_Mono, AAX_eStemFormat_Stereo, AAX_eStemFormat_LCR,
                                         AAX_eStemFormat_Quad, AAX_eStemFormat_5_0,    AAX_eStemFormat_5_1,
                                         AAX_eStemFormat_6_1,  AAX_eStemFormat_7_1_DTS};
  // Counts outside 1 to 8 map to no stem format; otherwise the count indexes the table, so 2 gives
  // stereo and 6 gives 5.1.
  if (channels < 1 || channels > 8) return AAX_eStemFormat_None;
  return formats[channels - 1];
}

uint32_t aaxCategoryBits(PluginCategory category) {
  switch (category) {
    case PluginCategory::Delay:
      return AAX_ePlugInCategory_Delay;
    case PluginCategory::Distortion:
      return AAX_ePlugInCategory_Harmonic;
    case PluginCategory::Dynamics:
      return AAX_ePlugInCategory_Dynamics;
    case PluginCategory::EQ:
      return AAX_ePlugInCategory_EQ;
    case PluginCategory::Spatial:
      return AAX_ePlugInCategory_SoundField;
    case PluginCategory::Modulation:
      return AAX_ePlugInCategory_Modulation;
    case PluginCategory::PitchShift:
      return AAX_ePlugInCategory_PitchShift;
    case PluginCategory::Reverb:
      return AAX_ePlugInCategory_Reverb;
    case PluginCategory::Drum:
    case PluginCategory::Sampler:
    case PluginCategory::Synth:
    case PluginCategory::OtherSynth:
      return AAX_ePlugInCategory_SWGenerators;
    case PluginCategory::Analyser:
    case PluginCategory::OtherEffect:
      break;
  }
  // Analyser, OtherEffect and any value outside the listed cases fall back to the generic effect
  // category.
  return AAX_ePlugInCategory_Effect;
}

uint32_t aaxNativePlugInID(const PluginInfo& info, int32_t inputs, int32_t outputs) {
  uint32_t code = info.pluginCode();
  // Keeps the top two bytes of the plug-in code and puts the digit characters of the input and
  // output counts in the low two, so 2 in and 2 out give 0x3232 there.
  return (code & 0xFFFF0000u) | (uint32_t(uint8_t('0' + inputs)) << 8) | uint32_t(uint8_t('0' + outputs));
}

uint32_t aaxAudioSuitePlugInID(const PluginInfo& info, int32_t inputs, int32_t outputs) {
  uint32_t code = info.pluginCode();
  // Adds one to the second byte, wrapping 0xFF to 0x00, so the AudioSuite ID differs from the
  // native one: code 0x41420000 gives 0x4143 in the upper half.
  uint32_t second = ((code >> 16) + 1) & 0xFF;
  return (code & 0xFF000000u) | (second << 16) | (uint32_t(uint8_t('0' + inputs)) << 8) |
         uint32_t(uint8_t('0' + outputs));
}

AAX_Result describeEffect(AAX_VCollection& collection, Client& client) {
  const PluginInfo& info = client.pluginInfo;
  AAX_Result result = AAX_ERROR_NULL_OBJECT;
  if (AAX_VEffectDescriptor* effect = collection.NewDescriptor()) {
    result = effect->AddName(CText(info.pluginName).c_str());
    // A 40-character name is also offered as its first 31 characters.
    if (info.pluginName.size() >= kLongName) result |= effect->AddName(CText(info.pluginName, kLongName - 1).c_str());
    result |= collection.AddPackageName(CText(info.pluginName).c_str());
    if (info.pluginName.size() >= kLongPackageName)
      result |= collection.AddPackageName(CText(info.pluginName, kLongPackageName - 1).c_str());
    result |= effect->AddCategory(aaxCategoryBits(info.category));
    for (const LegalIO& io : client.legalIOs) result |= describeComponent(*effect, info, io);
    result |= effect->AddProcPtr(reinterpret_cast<void*>(&createEffectParametersObject),
                                 kAAX_ProcPtrID_Create_EffectParameters);
    if (info.hasGUI)
      result |= effect->AddProcPtr(reinterpret_cast<void*>(&createEffectGUIObject), kAAX_ProcPtrID_Create_EffectGUI);
    // A failure anywhere above keeps the descriptor out of the collection, while the error is
    // still returned.
    if (result == AAX_SUCCESS) result = collection.AddEffect(CText(info.aaxBundleIdentifier).c_str(), effect);
    // Reported whether or not the effect could be added; a collection that gave no descriptor
    // holds nothing of ours to name.
    collection.SetManufacturerName(CText(info.vendorName).c_str());
    // Only the major version number becomes the package version.
    collection.SetPackageVersion(uint32_t(info.publicVersion.major));
  }
  return result;
}

AAX_Result describe(AAX_VCollection& collection) {
  // The client exists only to be read during the description and is destroyed when describe
  // returns.
  Owned<Client> client(createClientInstance());
  return describeEffect(collection, *client);
}

}  // namespace zorbel
