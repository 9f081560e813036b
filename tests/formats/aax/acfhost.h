// The host side of the AAX library, for the native suite and for aaxhost (which runs the same
// scenario natively and under Wine): host objects in C style, each a struct whose first member
// points to a hand-built table of function pointers, laid out the way the host's MSVC build lays
// its objects out, independently of the plug-in's own declarations. Calling a slot the plug-in
// has no business calling (the collection's attribute slots 3 to 6 included, the string's
// destructor slot) records a problem.
//
// Every call of consequence is recorded as one line ("Collection1.AddPackageName(\"Vokrin 3\")"),
// with the MXCSR it was made with; plain questions (sample rate, stem formats, transport, MIDI
// buffers) are only counted. The host also counts the references the plug-in holds on each of
// its objects, so a test can see that every one was given back.
//
// Built without GoogleTest (aaxhost is a plain program).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zorbel/aax/abi.h"

namespace zbaax {

using zorbel::aax::AAX_CMidiPacket;
using zorbel::aax::AAX_CMidiStream;
using zorbel::aax::AAX_IMIDINode;
using zorbel::aax::AAX_IString;
using zorbel::aax::IACFUnknown;

class Host;
struct Extra;

enum class Kind {
  HostUnknown,
  Factory,
  HostServices,
  Collection,
  EffectDescriptor,
  ComponentDescriptor,
  PropertyMap,
  Controller,
  Automation,
  Transport,
  ViewContainer,
  String,
  MIDINode,
};

// One host object. The table pointer comes first: the object's address is its interface pointer.
struct CObject {
  const void* const* table;
  Host* host;
  Kind kind;
  int32_t serial;  // per kind, from 1
  int32_t refs;    // references the plug-in holds
  Extra* extra;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host unknown handed to the entry points: answers IACFUnknown and the component factory.
  IACFUnknown* unknown();
  // A controller for one effect instance: answers the controller, automation-delegate and
  // transport interfaces, and the effect-parameters interface with `effect` (which may be null).
  IACFUnknown* makeController(IACFUnknown* effect);
  // A view container whose GetPtr answers window.
  IACFUnknown* makeViewContainer(void* window);
  // A string object that holds at most maxLength characters.
  AAX_IString* makeString(uint32_t maxLength = 255, const char* text = "");
  std::string textOf(const AAX_IString* string) const;
  // A MIDI node whose buffer holds packets (an input), or that records what is posted (an output).
  AAX_IMIDINode* makeMIDINode(std::vector<AAX_CMidiPacket> packets = {});
  void setPackets(AAX_IMIDINode* node, std::vector<AAX_CMidiPacket> packets);

  // The object's name ("Collection1", "HostUnknown"); "?" for something the host did not make.
  std::string nameOf(const void* object) const;
  // The first object of a kind made by the factory, or null.
  CObject* first(Kind kind) const;
  int32_t referencesOf(const void* object) const;
  // "" when the plug-in holds no reference on any host object; else the objects that keep some.
  std::string heldReferences() const;

  // Recorded calls, their MXCSR, and problems (bad slots, texts past MaxLength, over-releases).
  std::vector<std::string> calls;
  std::vector<uint32_t> callMXCSR;
  std::vector<std::string> problems;
  void clearCalls();
  // Calls recorded since index `from` that contain `text`.
  size_t count(const std::string& text, size_t from = 0) const;

  // What the description handed over.
  std::vector<void*> processProcs;
  void* creationProcs[2] = {nullptr, nullptr};

  // The script.
  std::set<Kind> refusedComponents;  // CreateComponent gives nothing for these
  std::string failingMethod;         // calls of this method answer -1
  float sampleRate = 48000.0f;
  uint32_t inputStemFormat = zorbel::aax::AAX_eStemFormat_Stereo;
  uint32_t outputStemFormat = zorbel::aax::AAX_eStemFormat_Stereo;
  int32_t controllerResult = 0;  // what the three render questions answer
  double tempo = 120.0;
  bool playing = false;
  int64_t position = 0;
  int32_t viewSizeResult = 0;

  // How often the plug-in asked.
  int sampleRateQuestions = 0;
  int transportQuestions = 0;
  int nodeBufferQuestions = 0;

  // Used by the slot functions.
  CObject* make(Kind kind);
  int32_t record(const std::string& call, const char* method);
  void problem(const std::string& text);
  Extra& extraOf(CObject* object) { return *object->extra; }

 private:
  std::vector<std::unique_ptr<CObject>> objects;
  std::vector<std::unique_ptr<Extra>> extras;
  int32_t serials[16] = {};
  CObject* hostUnknown = nullptr;
  CObject* factory = nullptr;
  mutable std::recursive_mutex mutex;
};

// The context block of one algorithm instance, as the host fills it for a render: channel
// pointer arrays, the frame count, the MIDI nodes, and the private blocks (field 7's receives
// the effect object's address through ResetFieldData).
struct RenderContext {
  RenderContext();
  void setChannels(float* const* inputs, int32_t numInputs, float* const* outputs, int32_t numOutputs);
  // Field 3 and 4.
  void setNodes(AAX_IMIDINode* input, AAX_IMIDINode* output);
  // The process procedure on a one-element array of contexts.
  void render(zorbel::aax::AAX_CProcessProc proc, int32_t frames);

  void* fields[zorbel::aax::kContextFieldCount] = {};
  std::vector<float*> inputs;
  std::vector<float*> outputs;
  int32_t frameCount = 0;
  alignas(8) uint8_t objectBlock[8] = {};
  alignas(8) uint8_t privateBlocks[4][8] = {};
};

// The description of this plug-in, as the host records it.
std::vector<std::string> vokrinDescription();

// Formatting of recorded calls.
std::string fourCC(uint32_t value);

}  // namespace zbaax
