/*
 * A host that test code runs the plug-in against. It hands the plug-in objects whose first word
 * points to a 24-entry function table, and keeps every object and its side record alive until the
 * Host itself goes. The factory creates the description objects; test code builds the controller,
 * view container, string and MIDI node objects directly. Calls that describe the plug-in become
 * text lines in `calls`, each with the MXCSR value seen at that moment, and misuse becomes a line
 * in `problems`. A recursive mutex guards the object and call lists. RenderContext lays out the
 * field block that a process proc reads, and vokrinDescription gives the expected call lines in
 * order.
 */
#include "formats/aax/acfhost.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "zorbel/core/fpcontrol.h"

namespace zbaax {

using namespace zorbel::aax;

// Side data for one object, reached through CObject::extra; each kind uses only its own group of
// fields, and the rest stay at their defaults.
struct Extra {
  // String
  std::string text;
  // Longest text that Set accepts without a problem line; a longer text is still stored.
  uint32_t maxLength = 0;
  // MIDINode
  AAX_CMidiStream stream{};
  // Owns the packets that `stream` points into, so the stream stays valid until the next
  // setPackets.
  std::vector<AAX_CMidiPacket> packets;
  // ViewContainer
  void* window = nullptr;
  // Controller
  IACFUnknown* effect = nullptr;
  // Created together with the controller by makeController and handed out by its QueryInterface,
  // so both share the Host's lifetime.
  CObject* automation = nullptr;
  CObject* transport = nullptr;
};

namespace {

using Slot = const void*;
// Every table has this many entries. An index that a kind does not fill still points at a function
// that reports the call.
constexpr size_t kSlots = 24;
using Table = std::array<Slot, kSlots>;

// The text part of an object's name; the serial number is appended after it, as in "Collection1".
// Values outside the enum give "?".
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::HostUnknown:
      return "HostUnknown";
    case Kind::Factory:
      return "Factory";
    case Kind::HostServices:
      return "HostServices";
    case Kind::Collection:
      return "Collection";
    case Kind::EffectDescriptor:
      return "EffectDescriptor";
    case Kind::ComponentDescriptor:
      return "ComponentDescriptor";
    case Kind::PropertyMap:
      return "PropertyMap";
    case Kind::Controller:
      return "Controller";
    case Kind::Automation:
      return "Automation";
    case Kind::Transport:
      return "Transport";
    case Kind::ViewContainer:
      return "ViewContainer";
    case Kind::String:
      return "String";
    case Kind::MIDINode:
      return "MIDINode";
  }
  return "?";
}

// The printf attribute lets the compiler check the arguments against the pattern. Results longer
// than 511 characters are cut by vsnprintf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof(buffer), pattern, args);
  va_end(args);
  return buffer;
}

// The same naming as Host::nameOf, but taken directly from an object known to be host-made, so no
// search or lock is needed.
std::string nameOf(CObject* self) { return std::string(kindName(self->kind)) + std::to_string(self->serial); }

// A null text shows as the bare word null, so it can be told apart from the quoted empty text "".
std::string quoted(const char* text) {
  if (text == nullptr) return "null";
  std::string shown(1, '"');
  shown += text;
  shown += '"';
  return shown;
}

// Function pointers are recorded only as present or absent, which keeps the recorded lines the
// same from run to run.
const char* procText(const void* proc) { return proc == nullptr ? "null" : "proc"; }

// A slot the plug-in must not call: what it was called with is not known, only that it was.
template <int N>
int64_t badSlot(CObject* self) {
  // The result 0 is what the plug-in gets back from any slot it should not call; the test sees the
  // problem line instead.
  self->host->problem(format("bad slot %d of %s", N, nameOf(self).c_str()));
  return 0;
}

// Expands to badSlot<0> through badSlot<23>, so each entry names its own index in the problem
// text.
template <size_t... I>
Table badTable(std::index_sequence<I...>) {
  return {reinterpret_cast<Slot>(&badSlot<int(I)>)...};
}

// Erases a function's type so that functions of any signature fit in one table; the plug-in calls
// each slot with the signature its interface expects.
template <class F>
Slot slot(F* function) {
  return reinterpret_cast<Slot>(function);
}

// ---------------------------------------------------------------------------------------------
// IUnknown, for every COM-style object

void* answerFor(CObject* self, const acfIID& iid) {
  Extra& extra = self->host->extraOf(self);
  // Every kind answers the base interface with itself, before the kind-specific cases are checked.
  if (sameUID(iid, IID_IACFUnknown)) return self;
  switch (self->kind) {
    case Kind::HostUnknown:
      // The host's unknown is not a factory itself; it hands out the first Factory made, which is
      // the one the constructor creates.
      if (sameUID(iid, IID_IACFComponentFactory)) return self->host->first(Kind::Factory);
      return nullptr;
    case Kind::Factory:
      return sameUID(iid, IID_IACFComponentFactory) ? self : nullptr;
    case Kind::HostServices:
      return sameUID(iid, IID_IAAXHostServicesV1) ? self : nullptr;
    case Kind::Collection:
      return sameUID(iid, IID_IAAXCollectionV1) || sameUID(iid, IID_IACFPluginDefinition) ? self : nullptr;
    case Kind::EffectDescriptor:
      return sameUID(iid, IID_IAAXEffectDescriptorV1) ? self : nullptr;
    case Kind::ComponentDescriptor:
      return sameUID(iid, IID_IAAXComponentDescriptorV1) ? self : nullptr;
    case Kind::PropertyMap:
      return sameUID(iid, IID_IAAXPropertyMapV1) ? self : nullptr;
    case Kind::Controller:
      if (sameUID(iid, IID_IAAXControllerV1)) return self;
      // The controller answers these IIDs with its companion objects, so the automation and
      // transport calls are recorded under their own names, such as "Automation1".
      if (sameUID(iid, IID_IAAXAutomationDelegateV1)) return extra.automation;
      if (sameUID(iid, IID_IAAXTransportV1) || sameUID(iid, IID_IAAXTransportV2)) return extra.transport;
      return nullptr;
    case Kind::Automation:
      return sameUID(iid, IID_IAAXAutomationDelegateV1) ? self : nullptr;
    case Kind::Transport:
      return sameUID(iid, IID_IAAXTransportV1) || sameUID(iid, IID_IAAXTransportV2) ? self : nullptr;
    case Kind::ViewContainer:
      return sameUID(iid, IID_IAAXViewContainerV1) ? self : nullptr;
    case Kind::String:
    case Kind::MIDINode:
      break;
  }
  return nullptr;
}

// Slots 0 to 2 of every COM-style table. A successful answer adds one reference to the object
// handed out, which may differ from `self`.
int32_t queryInterface(CObject* self, const acfIID* iid, void** out) {
  if (iid == nullptr || out == nullptr) {
    self->host->problem("QueryInterface with a null pointer on " + nameOf(self));
    return ACF_E_UNEXPECTED;
  }
  Extra& extra = self->host->extraOf(self);
  // The controller answers the effect-parameters interface with the effect object itself.
  if (self->kind == Kind::Controller && sameUID(*iid, IID_IAAXEffectParametersV1)) {
    if (extra.effect == nullptr) {
      *out = nullptr;
      return ACF_E_NOINTERFACE;
    }
    // Forwarded to the plug-in's own effect object, so any reference counting for that answer is
    // done by the effect and not by this host.
    return extra.effect->QueryInterface(iid, out);
  }
  auto* answer = static_cast<CObject*>(answerFor(self, *iid));
  if (answer == nullptr) {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  // The count only feeds heldReferences and the over-release check; it never frees anything,
  // because objects live until the Host goes.
  ++answer->refs;
  *out = answer;
  return ACF_OK;
}

uint32_t addRef(CObject* self) { return uint32_t(++self->refs); }

// Releasing at zero is recorded as a problem and leaves the count at 0 instead of letting it go
// negative.
uint32_t release(CObject* self) {
  if (self->refs <= 0) {
    self->host->problem("over-release of " + nameOf(self));
    return 0;
  }
  return uint32_t(--self->refs);
}

// ---------------------------------------------------------------------------------------------
// Factory

int32_t createComponent(CObject* self, const acfCLSID* comp, IACFUnknown* outer, const acfIID* iid, void** out) {
  Host* host = self->host;
  // On these null inputs `*out` is left untouched (or cannot be written), and the call returns
  // before anything is created or recorded.
  if (out == nullptr || comp == nullptr || iid == nullptr) {
    host->problem("CreateComponent with a null pointer");
    return ACF_E_UNEXPECTED;
  }
  *out = nullptr;
  // Aggregation is not modelled: the outer unknown is noted as a problem and otherwise ignored.
  if (outer != nullptr) host->problem("CreateComponent with an outer unknown");
  // Each component ID is accepted only together with its one matching interface ID, and yields an
  // object of the listed kind.
  const struct {
    const acfCLSID& comp;
    const acfIID& iid;
    Kind kind;
  } known[] = {
      {AAXCompID_HostServices, IID_IAAXHostServicesV1, Kind::HostServices},
      {AAXCompID_Collection, IID_IAAXCollectionV1, Kind::Collection},
      {AAXCompID_EffectDescriptor, IID_IAAXEffectDescriptorV1, Kind::EffectDescriptor},
      {AAXCompID_ComponentDescriptor, IID_IAAXComponentDescriptorV1, Kind::ComponentDescriptor},
      {AAXCompID_PropertyMap, IID_IAAXPropertyMapV1, Kind::PropertyMap},
  };
  for (const auto& k : known) {
    if (!sameUID(*comp, k.comp)) continue;
    if (!sameUID(*iid, k.iid)) {
      host->problem(std::string("CreateComponent of ") + kindName(k.kind) + " asked for another interface");
      return ACF_E_NOINTERFACE;
    }
    // Tests list kinds in refusedComponents to make creation fail; the refusal is recorded instead
    // of a "create" line, and no object is made.
    if (host->refusedComponents.count(k.kind) != 0) {
      host->record(std::string("refuse ") + kindName(k.kind), "create");
      return ACF_E_NOINTERFACE;
    }
    CObject* object = host->make(k.kind);
    // The new object starts with the caller's single reference. Objects made directly by the Host
    // start at 0.
    object->refs = 1;
    host->record("create " + nameOf(object), "create");
    *out = object;
    return ACF_OK;
  }
  host->problem("CreateComponent of an unknown component");
  return ACF_E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------
// Description objects

int32_t addEffect(CObject* self, const char* id, void* descriptor) {
  // The descriptor is shown by its host name, or as "?" if this host did not make it.
  return self->host->record(
      format("%s.AddEffect(%s, %s)", nameOf(self).c_str(), quoted(id).c_str(), self->host->nameOf(descriptor).c_str()),
      "AddEffect");
}
int32_t setManufacturerName(CObject* self, const char* name) {
  return self->host->record(nameOf(self) + ".SetManufacturerName(" + quoted(name) + ")", "SetManufacturerName");
}
int32_t addPackageName(CObject* self, const char* name) {
  return self->host->record(nameOf(self) + ".AddPackageName(" + quoted(name) + ")", "AddPackageName");
}
int32_t setPackageVersion(CObject* self, uint32_t version) {
  return self->host->record(format("%s.SetPackageVersion(%u)", nameOf(self).c_str(), version), "SetPackageVersion");
}

int32_t addComponent(CObject* self, void* component) {
  return self->host->record(nameOf(self) + ".AddComponent(" + self->host->nameOf(component) + ")", "AddComponent");
}
int32_t addName(CObject* self, const char* name) {
  return self->host->record(nameOf(self) + ".AddName(" + quoted(name) + ")", "AddName");
}
int32_t addCategory(CObject* self, uint32_t category) {
  return self->host->record(format("%s.AddCategory(0x%08X)", nameOf(self).c_str(), category), "AddCategory");
}
int32_t addProcPtr(CObject* self, void* proc, int32_t id) {
  // Only ids 0 and 1 are kept, so that tests can call the plug-in's creation procs; other ids are
  // only recorded.
  if (id == 0 || id == 1) self->host->creationProcs[id] = proc;
  return self->host->record(format("%s.AddProcPtr(%s, %d)", nameOf(self).c_str(), procText(proc), id), "AddProcPtr");
}

int32_t addAudioIn(CObject* self, int32_t field) {
  return self->host->record(format("%s.AddAudioIn(%d)", nameOf(self).c_str(), field), "AddAudioIn");
}
int32_t addAudioOut(CObject* self, int32_t field) {
  return self->host->record(format("%s.AddAudioOut(%d)", nameOf(self).c_str(), field), "AddAudioOut");
}
int32_t addAudioBufferLength(CObject* self, int32_t field) {
  return self->host->record(format("%s.AddAudioBufferLength(%d)", nameOf(self).c_str(), field), "AddAudioBufferLength");
}
int32_t addPrivateData(CObject* self, int32_t field, int32_t size, uint32_t options) {
  return self->host->record(format("%s.AddPrivateData(%d, %d, %u)", nameOf(self).c_str(), field, size, options),
                            "AddPrivateData");
}
int32_t addMIDINode(CObject* self, int32_t field, int32_t type, const char* name, uint32_t mask) {
  return self->host->record(
      format("%s.AddMIDINode(%d, %d, %s, 0x%04X)", nameOf(self).c_str(), field, type, quoted(name).c_str(), mask),
      "AddMIDINode");
}
int32_t addProcessProcNative(CObject* self, void* proc, void* properties, void* init, void* background,
                             uint32_t* outID) {
  // Every non-null process proc is kept in the order it was given, for RenderContext::render; the
  // recorded line shows only "proc" or "null".
  if (proc != nullptr) self->host->processProcs.push_back(proc);
  return self->host->record(format("%s.AddProcessProc_Native(%s, %s, %s, %s, %s)", nameOf(self).c_str(), procText(proc),
                                   self->host->nameOf(properties).c_str(), procText(init), procText(background),
                                   outID == nullptr ? "null" : "out"),
                            "AddProcessProc_Native");
}

// Plug-in ID properties show as four characters in quotes, stem formats in hex, and everything
// else in decimal. For example, 0x61626364 under ProductID is recorded as 'abcd'.
int32_t addProperty(CObject* self, int32_t property, int32_t value) {
  std::string shown;
  switch (property) {
    case AAX_eProperty_ManufacturerID:
    case AAX_eProperty_ProductID:
    case AAX_eProperty_PlugInID_Native:
    case AAX_eProperty_PlugInID_AudioSuite:
      shown = "'" + fourCC(uint32_t(value)) + "'";
      break;
    case AAX_eProperty_InputStemFormat:
    case AAX_eProperty_OutputStemFormat:
      shown = format("0x%08X", uint32_t(value));
      break;
    default:
      shown = std::to_string(value);
  }
  return self->host->record(format("%s.AddProperty(%d, %s)", nameOf(self).c_str(), property, shown.c_str()),
                            "AddProperty");
}

// ---------------------------------------------------------------------------------------------
// Controller, automation, transport, view container

// Questions only the render asks are not recorded, but the guard it runs in is checked.
void countQuestion(CObject* self, int Host::*counter, bool renderOnly) {
  // Counts every question through a pointer to the Host counter. A render-only question must
  // arrive while the MXCSR holds kGuardMXCSR, which is the value the render guard sets.
  Host* host = self->host;
  ++(host->*counter);
  if (renderOnly && zorbel::getMXCSR() != zorbel::kGuardMXCSR) host->problem("a render question outside the guard");
}

// Counted, but the sample rate may also be asked outside the render, so the MXCSR is not checked
// here.
int32_t getSampleRate(CObject* self, float* rate) {
  countQuestion(self, &Host::sampleRateQuestions, false);
  if (rate != nullptr) *rate = self->host->sampleRate;
  // Tests set controllerResult to make these queries fail; the out value is written anyway.
  return self->host->controllerResult;
}
int32_t getInputStemFormat(CObject* self, uint32_t* format) {
  if (format != nullptr) *format = self->host->inputStemFormat;
  return self->host->controllerResult;
}
int32_t getOutputStemFormat(CObject* self, uint32_t* format) {
  if (format != nullptr) *format = self->host->outputStemFormat;
  return self->host->controllerResult;
}
int32_t setSignalLatency(CObject* self, int32_t samples) {
  return self->host->record(format("%s.SetSignalLatency(%d)", nameOf(self).c_str(), samples), "SetSignalLatency");
}

int32_t registerParameter(CObject* self, const char* id) {
  return self->host->record(nameOf(self) + ".RegisterParameter(" + quoted(id) + ")", "RegisterParameter");
}
int32_t unregisterParameter(CObject* self, const char* id) {
  return self->host->record(nameOf(self) + ".UnregisterParameter(" + quoted(id) + ")", "UnregisterParameter");
}
int32_t postSetValueRequest(CObject* self, const char* id, double value) {
  return self->host->record(format("%s.PostSetValueRequest(%s, %.6g)", nameOf(self).c_str(), quoted(id).c_str(), value),
                            "PostSetValueRequest");
}
int32_t postTouchRequest(CObject* self, const char* id) {
  return self->host->record(nameOf(self) + ".PostTouchRequest(" + quoted(id) + ")", "PostTouchRequest");
}
int32_t postReleaseRequest(CObject* self, const char* id) {
  return self->host->record(nameOf(self) + ".PostReleaseRequest(" + quoted(id) + ")", "PostReleaseRequest");
}

// The transport answers always succeed with 0; only the count and the guard check can reveal
// misuse.
int32_t getCurrentTempo(CObject* self, double* bpm) {
  countQuestion(self, &Host::transportQuestions, true);
  if (bpm != nullptr) *bpm = self->host->tempo;
  return 0;
}
int32_t isTransportPlaying(CObject* self, uint8_t* playing) {
  countQuestion(self, &Host::transportQuestions, true);
  if (playing != nullptr) *playing = self->host->playing ? 1 : 0;
  return 0;
}
int32_t getCurrentNativeSampleLocation(CObject* self, int64_t* location) {
  countQuestion(self, &Host::transportQuestions, true);
  if (location != nullptr) *location = self->host->position;
  return 0;
}

int32_t getType(CObject*) { return 1; }  // a window handle
void* getPtr(CObject* self) { return self->host->extraOf(self).window; }
// A null size returns -1 without recording anything. Otherwise the call is recorded and the
// test-chosen viewSizeResult is returned.
int32_t setViewSize(CObject* self, AAX_Point* size) {
  if (size == nullptr) {
    self->host->problem("SetViewSize with a null point");
    return -1;
  }
  // Recorded as height first, then width, in the AAX_Point field order.
  self->host->record(format("%s.SetViewSize(%g, %g)", nameOf(self).c_str(), double(size->vert), double(size->horz)),
                     "SetViewSize");
  return self->host->viewSizeResult;
}

// ---------------------------------------------------------------------------------------------
// AAX_IString and AAX_IMIDINode: the host's MSVC tables (one destructor slot)

uint32_t stringLength(CObject* self) { return uint32_t(self->host->extraOf(self).text.size()); }
uint32_t stringMaxLength(CObject* self) { return self->host->extraOf(self).maxLength; }
const char* stringGet(CObject* self) { return self->host->extraOf(self).text.c_str(); }
// A null text is refused and leaves the old text in place.
void stringSet(CObject* self, const char* text) {
  Extra& extra = self->host->extraOf(self);
  if (text == nullptr) {
    self->host->problem("Set with a null text on " + nameOf(self));
    return;
  }
  // Going past MaxLength is reported, but the text is stored in full so the test can see what was
  // written.
  if (std::strlen(text) > extra.maxLength) self->host->problem("text past MaxLength: " + std::string(text));
  extra.text = text;
}

// Returns the stream built by setPackets. Asking for it outside the render guard is reported.
AAX_CMidiStream* getNodeBuffer(CObject* self) {
  countQuestion(self, &Host::nodeBufferQuestions, true);
  return &self->host->extraOf(self).stream;
}
int32_t postMIDIPacket(CObject* self, AAX_CMidiPacket* packet) {
  if (packet == nullptr) {
    self->host->problem("PostMIDIPacket with a null packet");
    return -1;
  }
  // Records the timestamp, the length and always the first three data bytes, whatever mLength
  // says.
  return self->host->record(
      format("%s.PostMIDIPacket(%u, %u, %02X %02X %02X)", nameOf(self).c_str(), packet->mTimestamp, packet->mLength,
             packet->mData[0], packet->mData[1], packet->mData[2]),
      "PostMIDIPacket");
}

// ---------------------------------------------------------------------------------------------
// Tables

const Table& tableOf(Kind kind) {
  // The tables are built once, on the first call, and live for the whole program; Host::make
  // stores a pointer to their data in each object.
  static const Table bad = badTable(std::make_index_sequence<kSlots>());
  // Each table starts as a copy of the all-bad table. COM-style tables then get QueryInterface,
  // AddRef and Release at slots 0 to 2, and the listed entries overwrite their indexes last.
  auto make = [](std::initializer_list<std::pair<int, Slot>> entries, bool comStyle) {
    Table table = bad;
    if (comStyle) {
      table[0] = slot(&queryInterface);
      table[1] = slot(&addRef);
      table[2] = slot(&release);
    }
    for (const auto& [index, function] : entries) table[size_t(index)] = function;
    return table;
  };
  // HostServices shares this table, so it answers only the three IUnknown slots; any other call is
  // reported as a bad slot.
  static const Table unknownTable = make({}, true);
  static const Table factoryTable = make({{3, slot(&createComponent)}}, true);
  static const Table collectionTable = make({{7, slot(&addEffect)},
                                             {8, slot(&setManufacturerName)},
                                             {9, slot(&addPackageName)},
                                             {10, slot(&setPackageVersion)}},
                                            true);
  static const Table effectTable =
      make({{3, slot(&addComponent)}, {4, slot(&addName)}, {5, slot(&addCategory)}, {7, slot(&addProcPtr)}}, true);
  static const Table componentTable = make({{5, slot(&addAudioIn)},
                                            {6, slot(&addAudioOut)},
                                            {7, slot(&addAudioBufferLength)},
                                            {13, slot(&addPrivateData)},
                                            {15, slot(&addMIDINode)},
                                            {16, slot(&addProcessProcNative)}},
                                           true);
  static const Table propertyTable = make({{4, slot(&addProperty)}}, true);
  static const Table controllerTable = make({{4, slot(&getSampleRate)},
                                             {5, slot(&getInputStemFormat)},
                                             {6, slot(&getOutputStemFormat)},
                                             {10, slot(&setSignalLatency)}},
                                            true);
  static const Table automationTable = make({{3, slot(&registerParameter)},
                                             {4, slot(&unregisterParameter)},
                                             {5, slot(&postSetValueRequest)},
                                             {7, slot(&postTouchRequest)},
                                             {8, slot(&postReleaseRequest)}},
                                            true);
  static const Table transportTable = make(
      {{3, slot(&getCurrentTempo)}, {5, slot(&isTransportPlaying)}, {8, slot(&getCurrentNativeSampleLocation)}}, true);
  static const Table viewTable = make({{3, slot(&getType)}, {4, slot(&getPtr)}, {6, slot(&setViewSize)}}, true);
  // The string and MIDI node tables are not COM-style: slot 0 is their destructor slot, which
  // stays the bad-slot function, and the methods start at slot 1.
  static const Table stringTable = make(
      {{1, slot(&stringLength)}, {2, slot(&stringMaxLength)}, {3, slot(&stringGet)}, {4, slot(&stringSet)}}, false);
  static const Table nodeTable = make({{1, slot(&getNodeBuffer)}, {2, slot(&postMIDIPacket)}}, false);
  switch (kind) {
    case Kind::HostUnknown:
    case Kind::HostServices:
      return unknownTable;
    case Kind::Factory:
      return factoryTable;
    case Kind::Collection:
      return collectionTable;
    case Kind::EffectDescriptor:
      return effectTable;
    case Kind::ComponentDescriptor:
      return componentTable;
    case Kind::PropertyMap:
      return propertyTable;
    case Kind::Controller:
      return controllerTable;
    case Kind::Automation:
      return automationTable;
    case Kind::Transport:
      return transportTable;
    case Kind::ViewContainer:
      return viewTable;
    case Kind::String:
      return stringTable;
    case Kind::MIDINode:
      return nodeTable;
  }
  // Reached only for values outside the enum; such an object would report every call it gets.
  return bad;
}

}  // namespace

// High byte first, so 0x61626364 gives "abcd". Bytes are appended as they are, including zero.
std::string fourCC(uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char((value >> shift) & 0xFF);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Host

Host::Host() {
  // Made first, so the host's own objects are always HostUnknown1 and Factory1, and
  // first(Kind::Factory) finds this factory.
  hostUnknown = make(Kind::HostUnknown);
  factory = make(Kind::Factory);
}

Host::~Host() = default;

// The Host owns both the object and its Extra through the two vectors, so raw pointers stay valid
// until the Host is destroyed. The lock is recursive because record and problem may run while it
// is held.
CObject* Host::make(Kind kind) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto object = std::make_unique<CObject>();
  auto extra = std::make_unique<Extra>();
  object->table = tableOf(kind).data();
  object->host = this;
  object->kind = kind;
  // Serials count separately per kind, so the first Collection is named Collection1 no matter how
  // many objects of other kinds exist.
  object->serial = ++serials[int(kind)];
  object->refs = 0;
  object->extra = extra.get();
  CObject* made = object.get();
  objects.push_back(std::move(object));
  extras.push_back(std::move(extra));
  return made;
}

IACFUnknown* Host::unknown() { return reinterpret_cast<IACFUnknown*>(hostUnknown); }

// The automation and transport objects start with no references, like the controller; each
// QueryInterface that hands one out adds a reference.
IACFUnknown* Host::makeController(IACFUnknown* effect) {
  CObject* controller = make(Kind::Controller);
  Extra& extra = extraOf(controller);
  extra.effect = effect;
  extra.automation = make(Kind::Automation);
  extra.transport = make(Kind::Transport);
  return reinterpret_cast<IACFUnknown*>(controller);
}

IACFUnknown* Host::makeViewContainer(void* window) {
  CObject* container = make(Kind::ViewContainer);
  extraOf(container).window = window;
  return reinterpret_cast<IACFUnknown*>(container);
}

// The starting text is not checked against maxLength; only Set reports an overlong text.
AAX_IString* Host::makeString(uint32_t maxLength, const char* text) {
  CObject* string = make(Kind::String);
  extraOf(string).maxLength = maxLength;
  extraOf(string).text = text;
  return reinterpret_cast<AAX_IString*>(string);
}

// Reads the side record directly without taking the lock; the pointer must be one that makeString
// returned.
std::string Host::textOf(const AAX_IString* string) const {
  return reinterpret_cast<const CObject*>(string)->extra->text;
}

AAX_IMIDINode* Host::makeMIDINode(std::vector<AAX_CMidiPacket> packets) {
  CObject* node = make(Kind::MIDINode);
  auto* result = reinterpret_cast<AAX_IMIDINode*>(node);
  setPackets(result, std::move(packets));
  return result;
}

// The stream is pointed again after each move because the new vector's data pointer can differ.
// mBufferSize is set to the packet count, so three packets give mBufferSize 3.
void Host::setPackets(AAX_IMIDINode* node, std::vector<AAX_CMidiPacket> packets) {
  Extra& extra = extraOf(reinterpret_cast<CObject*>(node));
  extra.packets = std::move(packets);
  extra.stream.mBufferSize = uint32_t(extra.packets.size());
  extra.stream.mBuffer = extra.packets.data();
}

// Searched linearly under the lock. Pointers this host did not make give "?", so a recorded line
// can still show that the plug-in passed something unknown.
std::string Host::nameOf(const void* object) const {
  if (object == nullptr) return "null";
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (const auto& o : objects) {
    if (o.get() == object) return std::string(kindName(o->kind)) + std::to_string(o->serial);
  }
  return "?";
}

// Returns the earliest object made of that kind, or null if there is none.
CObject* Host::first(Kind kind) const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (const auto& o : objects) {
    if (o->kind == kind) return o.get();
  }
  return nullptr;
}

// No lookup is done: the pointer must be a host-made object.
int32_t Host::referencesOf(const void* object) const { return static_cast<const CObject*>(object)->refs; }

// Lists every object whose count is not zero, in creation order, as in "Controller1 (2),
// Transport1 (1)". The result is empty when all counts are zero.
std::string Host::heldReferences() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::string held;
  for (const auto& o : objects) {
    if (o->refs != 0)
      held += (held.empty() ? "" : ", ") + std::string(kindName(o->kind)) + std::to_string(o->serial) + " (" +
              std::to_string(o->refs) + ")";
  }
  return held;
}

// `calls` and `callMXCSR` grow together, so index i of one matches index i of the other. Setting
// failingMethod to a method name makes every recorded call of that method return -1.
int32_t Host::record(const std::string& call, const char* method) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  calls.push_back(call);
  callMXCSR.push_back(zorbel::getMXCSR());
  return failingMethod == method ? -1 : 0;
}

void Host::problem(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  problems.push_back(text);
}

// Both lists are cleared together to keep their indexes matched.
void Host::clearCalls() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  calls.clear();
  callMXCSR.clear();
}

// Counts lines containing `text` anywhere within them, starting at index `from`. Passing an
// earlier calls.size() counts only the calls made since then.
size_t Host::count(const std::string& text, size_t from) const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  size_t n = 0;
  for (size_t i = from; i < calls.size(); ++i) n += calls[i].find(text) != std::string::npos ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Render context

RenderContext::RenderContext() {
  // Field 2 always points at frameCount, and the other fixed fields point at the context's own
  // blocks. Fields 0, 1 and 3 are filled by setChannels and setNodes.
  fields[2] = &frameCount;
  fields[4] = privateBlocks[0];
  fields[5] = privateBlocks[1];
  fields[6] = privateBlocks[2];
  fields[7] = objectBlock;
  fields[8] = privateBlocks[3];
}

// Copies the caller's pointer arrays, so those arrays need not outlive the call. The fields are
// pointed again because assign may move the data.
void RenderContext::setChannels(float* const* in, int32_t numInputs, float* const* out, int32_t numOutputs) {
  inputs.assign(in, in + numInputs);
  outputs.assign(out, out + numOutputs);
  fields[0] = inputs.data();
  fields[1] = outputs.data();
}

void RenderContext::setNodes(AAX_IMIDINode* input, AAX_IMIDINode* output) {
  fields[3] = input;
  // Without an output node, field 4 goes back to the private block the constructor put there.
  fields[4] = output != nullptr ? static_cast<void*>(output) : privateBlocks[0];
}

// frameCount is set first because field 2 points at it. The proc receives a one-element array of
// context pointers, as a begin and end pair.
void RenderContext::render(AAX_CProcessProc proc, int32_t frames) {
  frameCount = frames;
  void* const contexts[1] = {fields};
  proc(contexts, contexts + 1);
}

// ---------------------------------------------------------------------------------------------
// The golden description

std::vector<std::string> vokrinDescription() {
  // The exact lines a correct description produces, in order; names follow the per-kind serial
  // numbering, so the first collection is Collection1.
  std::vector<std::string> calls = {
      "create Collection1",
      "create EffectDescriptor1",
      "EffectDescriptor1.AddName(\"Vokrin 3\")",
      "Collection1.AddPackageName(\"Vokrin 3\")",
      "EffectDescriptor1.AddCategory(0x00000004)",
  };
  // Two layouts differ only in their serial numbers and in the stem and ID texts they put into the
  // property lines.
  const struct {
    int n;
    const char* stem;
    const char* native;
    const char* audioSuite;
  } layouts[] = {{1, "0x00000001", "Kz11", "K{11"}, {2, "0x00010002", "Kz22", "K{22"}};
  // Each layout builds one component descriptor and one property map, and the component is added
  // to the effect last. The second pass therefore expects ComponentDescriptor2 and PropertyMap2.
  for (const auto& layout : layouts) {
    std::string c = "ComponentDescriptor" + std::to_string(layout.n);
    std::string p = "PropertyMap" + std::to_string(layout.n);
    std::vector<std::string> component = {
        "create " + c,
        c + ".AddPrivateData(5, 4, 0)",
        c + ".AddMIDINode(3, 0, \"InputMIDI\", 0xFFFF)",
        c + ".AddPrivateData(4, 4, 0)",
        c + ".AddMIDINode(6, 3, \"Transport\", 0xFFFF)",
        c + ".AddAudioIn(0)",
        c + ".AddAudioOut(1)",
        c + ".AddAudioBufferLength(2)",
        c + ".AddPrivateData(7, 8, 0)",
        c + ".AddPrivateData(8, 4, 0)",
        "create " + p,
        p + ".AddProperty(56, 1074)",
        p + ".AddProperty(51, " + layout.stem + ")",
        p + ".AddProperty(52, " + layout.stem + ")",
        p + ".AddProperty(60, 1)",
        p + ".AddProperty(11, 'Orvn')",
        p + ".AddProperty(12, 'Kz08')",
        p + ".AddProperty(13, '" + layout.native + "')",
        p + ".AddProperty(14, '" + layout.audioSuite + "')",
        p + ".AddProperty(118, 1)",
        c + ".AddProcessProc_Native(proc, " + p + ", null, null, null)",
        "EffectDescriptor1.AddComponent(" + c + ")",
    };
    calls.insert(calls.end(), component.begin(), component.end());
  }
  // The creation procs come after both components, and the collection's own data comes last.
  std::vector<std::string> tail = {
      "EffectDescriptor1.AddProcPtr(proc, 0)",
      "EffectDescriptor1.AddProcPtr(proc, 1)",
      "Collection1.AddEffect(\"com.orvaneverari.vokrin.aax\", EffectDescriptor1)",
      "Collection1.SetManufacturerName(\"Orvane Verari\")",
      "Collection1.SetPackageVersion(3)",
  };
  calls.insert(calls.end(), tail.begin(), tail.end());
  return calls;
}

}  // namespace zbaax
