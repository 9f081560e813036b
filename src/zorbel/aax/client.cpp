/*
 * Adapts a Client to the AAX host interface, covering parameter queries and edits, state chunks,
 * host set-up and the audio render. Parameters are named to the host by their decimal client
 * index, plus one master bypass ID; host-side indices shift every client parameter up by one so
 * that the bypass sits at index 0. Initialize wraps the host's controller in controller,
 * automation and transport objects and registers the parameters. After that, resetForHost (from
 * Initialize and ResetFieldData) and render size the client for the controller's stem formats and
 * sample rate. resetPending hands a reset the host thread could not make to the next render, and
 * resetUnrendered lets a repeated reset with nothing rendered in between be skipped.
 * ResetFieldData writes this object's address into field 7's block, which processProc follows for
 * each context to reach render, while parameter notifications bump a counter reported as the
 * number of changes.
 */
#include "zorbel/aax/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "zorbel/client/binrange.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/threadcheck.h"

namespace zorbel {

using namespace aax;

namespace {

// The text, cut to what the host's string object holds, handed over through its Set.
AAX_Result setText(AAX_IString* out, std::string_view text) {
  if (out == nullptr) return AAX_ERROR_NULL_OBJECT;
  char buffer[256];
  // The copy is cut to the shortest of three limits: the text, the host string's MaxLength and 255
  // bytes, which leaves room for the terminator. For example, 300 characters with MaxLength 31
  // copy 31 bytes and put the terminator at index 31.
  size_t n = std::min({text.size(), size_t(out->MaxLength()), sizeof(buffer) - 1});
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  out->Set(buffer);
  return AAX_SUCCESS;
}

// Matches the space and every control character from tab to carriage return, the same set as
// isspace in the C locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Accepts optional leading whitespace, an optional sign and at least one digit, with nothing after
// the digits. For example, " -0" gives 0, while "12 " and "1e3" are rejected because of their
// trailing characters.
bool parseParameterIndex(const char* text, int32_t* value) {
  if (text == nullptr) return false;
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  // Magnitudes up to 2^31 fit both signs' limits; one digit more overflows.
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Allowing 2^31 itself lets "-2147483648" through; its positive form is rejected at the int32
    // limit check below.
    if (magnitude > int64_t(1) << 31) return false;
  }
  // On every failure path value is left untouched.
  if (*p != 0) return false;
  int64_t number = negative ? -magnitude : magnitude;
  if (number > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Writes the decimal form of the index, which is the inverse of parseParameterIndex; index 5
// becomes "5".
AAXParameterID::AAXParameterID(int index) { std::snprintf(text, sizeof(text), "%d", index); }

// ---------------------------------------------------------------------------------------------
// Host command and listener

void AAXHostCommand::beginParamEdit(int paramIndex) {
  // Each host command silently does nothing while there is no automation delegate, that is, before
  // Initialize or after Uninitialize.
  if (!aaxClient->automation) return;
  ZB_EXPECT_THREAD(aaxClient->client->threadRoles, ThreadRole::HostUI, "PostTouchRequest");
  aaxClient->automation->PostTouchRequest(AAXParameterID(paramIndex).text);
}

void AAXHostCommand::paramAutomate(int paramIndex, float normalizedValue) {
  if (!aaxClient->automation) return;
  ZB_EXPECT_THREAD(aaxClient->client->threadRoles, ThreadRole::HostUI, "PostSetValueRequest");
  // The host takes the normalized value as a double, so it is only widened.
  aaxClient->automation->PostSetValueRequest(AAXParameterID(paramIndex).text, double(normalizedValue));
}

void AAXHostCommand::endParamEdit(int paramIndex) {
  if (!aaxClient->automation) return;
  ZB_EXPECT_THREAD(aaxClient->client->threadRoles, ThreadRole::HostUI, "PostReleaseRequest");
  aaxClient->automation->PostReleaseRequest(AAXParameterID(paramIndex).text);
}

bool AAXHostCommand::requestResize(int width, int height) {
  AAX_VViewContainer* container = aaxClient->viewContainer;
  // Without a container from setViewContainer the resize is refused and false is returned, without
  // asking the host.
  if (container == nullptr) return false;
  ZB_EXPECT_THREAD(aaxClient->client->threadRoles, ThreadRole::HostUI, "SetViewSize");
  // The height is passed first, following the point's vertical-then-horizontal order.
  AAX_Point size{float(height), float(width)};
  return container->SetViewSize(size) == AAX_SUCCESS;
}

void AAXParameterListener::onParameterChanged(Parameter*) {
  // This is only a count read by GetNumberOfChanges, so relaxed ordering is enough and no
  // parameter data is published through it.
  aaxClient->changeCount.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Life

AAXClient::AAXClient(Client* owned) : client(owned), lastSampleRate(std::numeric_limits<float>::quiet_NaN()) {
  hostCommand = makeOwned<AAXHostCommand>(this);
  client->setHostCommand(hostCommand.get());
  parameterListener = makeOwned<AAXParameterListener>(this);
  // Every client parameter reports its changes to the one listener; the destructor detaches it
  // from each of them before destroying it.
  for (Parameter* p : client->parameters) p->addListener(parameterListener.get());
  blocks.setup(client.get(), kAAXMaxRenderFrames, true);  // the master bypass keeps time
}

AAXClient::~AAXClient() {
  // Listeners are detached first, so no parameter keeps a pointer to the listener freed on the
  // next line.
  for (Parameter* p : client->parameters) p->removeListener(parameterListener.get());
  parameterListener.reset();
  // The client is released before the host command it was given, so nothing can reach that command
  // after it is gone.
  client.reset();  // and its editor
  hostCommand.reset();
  // Host references still held when the host skipped Uninitialize.
  automation.reset();
  transport.reset();
  controller.reset();
}

IACFAAXClient* createAAXClient(Client* client) { return createObject<AAXClient>(client); }

IACFUnknown* createEffectParametersObject() {
  FloatingPointGuard guard;
  return createAAXClient(createClientInstance());
}

// Answers the client interface and all three effect-parameter interface IDs with this object; any
// other ID, or a null argument, goes to the base class.
ACFRESULT AAXClient::internalQueryInterface(const acfIID* iid, void** out) {
  if (out != nullptr && iid != nullptr) {
    if (sameUID(*iid, IID_IACFAAXClient)) return answer(clientInterface(), out);
    if (sameUID(*iid, IID_IAAXEffectParametersV1) || sameUID(*iid, IID_IAAXEffectParametersV2) ||
        sameUID(*iid, IID_IAAXEffectParametersV3))
      return answer(effectParameters(), out);
  }
  return CACFUnknown::internalQueryInterface(iid, out);
}

// Registers or unregisters the IDs "0" to "n-1". The bypass ID is not part of this loop, and
// without an automation delegate nothing happens.
void AAXClient::registerParameters(bool registering) {
  if (!automation) return;
  for (int i = 0; i < client->numParameters(); ++i) {
    AAXParameterID id(i);
    if (registering)
      automation->RegisterParameter(id.text);
    else
      automation->UnregisterParameter(id.text);
  }
}

AAX_Result AAXClient::Initialize(IACFUnknown* controllerUnknown) {
  // A second initialisation replaces the first one's host objects.
  if (controller || automation || transport) Uninitialize();
  controller = makeOwned<AAX_VController>(controllerUnknown);
  automation = makeOwned<AAX_VAutomationDelegate>(controllerUnknown);
  transport = makeOwned<AAX_VTransport>(controllerUnknown);
  // Every initialisation starts with the bypass off.
  bypassed.store(false, std::memory_order_release);
  registerParameters(true);
  // A new controller may bring another rate or layout and has been told no latency: the client
  // is sized here, and the latency reported, even when nothing seems to have changed since a
  // previous initialisation.
  lastSampleRate = std::numeric_limits<float>::quiet_NaN();
  // Clearing this stops resetForHost from skipping the reset as redundant.
  resetUnrendered.store(false, std::memory_order_relaxed);
  resetForHost();
  // resetPending is still set only if resetForHost could not read the controller; the latency is
  // still reported when at least the rate can be read.
  if (resetPending.load(std::memory_order_acquire)) {
    AAX_CSampleRate rate = 0.0f;
    if (controller->GetSampleRate(&rate) == AAX_SUCCESS) controller->SetSignalLatency(client->latencySamples(rate));
  }
  return AAX_SUCCESS;
}

void AAXClient::resetForHost() {
  FloatingPointGuard guard;
  // Nothing rendered since the last reset, for the same layout and rate: the client is as
  // fresh as another reset would leave it (the host resets every private field in turn).
  const bool fresh = resetUnrendered.load(std::memory_order_relaxed);
  uint32_t inputFormat = 0;
  uint32_t outputFormat = 0;
  AAX_CSampleRate rate = std::numeric_limits<float>::quiet_NaN();
  if (!controller || controller->GetInputStemFormat(&inputFormat) != AAX_SUCCESS ||
      controller->GetOutputStemFormat(&outputFormat) != AAX_SUCCESS ||
      controller->GetSampleRate(&rate) != AAX_SUCCESS) {
    // The controller cannot tell the layout yet: the next render resets with what it tells then.
    resetPending.store(true, std::memory_order_release);
    return;
  }
  // The stem format's low 16 bits hold its channel count.
  const int32_t numInputs = int32_t(inputFormat & 0xFFFF);
  const int32_t numOutputs = int32_t(outputFormat & 0xFFFF);
  if (fresh && numInputs == lastInputs && numOutputs == lastOutputs && rate == lastSampleRate) return;
  resetClient(rate, numInputs, numOutputs);
  resetPending.store(false, std::memory_order_release);
  resetUnrendered.store(true, std::memory_order_relaxed);
}

// Callers must hold a controller, because the latency report calls it directly.
void AAXClient::resetClient(float rate, int32_t numInputs, int32_t numOutputs) {
  blocks.resetClient(double(rate), kAAXMaxRenderFrames, numInputs, numOutputs);
  lastInputs = numInputs;
  lastOutputs = numOutputs;
  // The latency is recomputed only when the rate differs from the last one. The initial NaN always
  // differs, and a move from 44100 to 48000 sends latencySamples(48000).
  if (!(rate == lastSampleRate)) controller->SetSignalLatency(client->latencySamples(double(rate)));
  lastSampleRate = rate;
}

// Parameters are unregistered before the automation delegate they need is released.
AAX_Result AAXClient::Uninitialize() {
  registerParameters(false);
  controller.reset();
  automation.reset();
  transport.reset();
  return AAX_SUCCESS;
}

AAX_Result AAXClient::setViewContainer(AAX_VViewContainer* container) {
  // The container is only referenced, not owned; passing null makes requestResize return false.
  viewContainer = container;
  return AAX_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Parameters

AAXClient::Target AAXClient::identify(AAX_CParamID id, int32_t* index) {
  if (id == nullptr) return Target::Invalid;
  if (std::strcmp(id, kAAXMasterBypassID) == 0) return Target::Bypass;
  int32_t number = 0;
  if (!parseParameterIndex(id, &number) || number < 0 || number >= client->numParameters()) return Target::Invalid;
  *index = number;
  return Target::Parameter;
}

Parameter* AAXClient::parameterFor(AAX_CParamID id) {
  int32_t index = 0;
  return identify(id, &index) == Target::Parameter ? client->parameter(index) : nullptr;
}

template <class T, class F>
AAX_Result AAXClient::answerFor(AAX_CParamID id, T* out, F&& value) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (out == nullptr) return AAX_ERROR_NULL_OBJECT;
  *out = value(target == Target::Bypass ? nullptr : client->parameter(index));
  return AAX_SUCCESS;
}

AAX_Result AAXClient::GetNumberOfParameters(int32_t* count) {
  if (count == nullptr) return AAX_ERROR_NULL_OBJECT;
  *count = client->numParameters() + 1;
  return AAX_SUCCESS;
}

AAX_Result AAXClient::GetMasterBypassParameter(AAX_IString* id) { return setText(id, kAAXMasterBypassID); }

AAX_Result AAXClient::GetParameterIsAutomatable(AAX_CParamID id, AAX_CBoolean* automatable) {
  if (parameterFor(id) == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;  // the bypass too
  // Because the check above rejects the bypass, the lambda only ever sees a real parameter.
  return answerFor(id, automatable, [](Parameter* p) { return AAX_CBoolean(p->isAutomatable() ? 1 : 0); });
}

AAX_Result AAXClient::GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) {
  return answerFor(id, steps, [](Parameter* p) -> int32_t {
    // The bypass and boolean parameters have two steps, and an integer range counts both ends: min
    // -2 and max 2 give 5.
    if (p == nullptr || p->isBool()) return 2;
    if (IntegerParameter* integer = asIntegerParameter(p)) return integer->maxValue - integer->minValue + 1;
    return 2048;
  });
}

AAX_Result AAXClient::GetParameterName(AAX_CParamID id, AAX_IString* name) {
  return GetParameterNameOfLength(id, name, std::numeric_limits<int32_t>::max());
}

AAX_Result AAXClient::GetParameterNameOfLength(AAX_CParamID id, AAX_IString* name, int32_t length) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  std::string_view text =
      target == Target::Bypass ? std::string_view("Master Bypass") : client->parameter(index)->name();
  // A negative length clamps to 0 and yields an empty name; setText then also cuts to the host
  // string's own limit.
  return setText(name, text.substr(0, size_t(std::max(length, 0))));
}

AAX_Result AAXClient::GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) {
  // The bypass defaults to off.
  return answerFor(id, value, [](Parameter* p) { return p == nullptr ? 0.0 : p->getNormalizedDefault(); });
}

AAX_Result AAXClient::GetParameterType(AAX_CParamID id, int32_t* type) {
  return answerFor(id, type, [](Parameter* p) {
    return p == nullptr || p->isDiscrete() ? AAX_eParameterType_Discrete : AAX_eParameterType_Continuous;
  });
}

// Every ID, valid or not, gets orientation 0.
AAX_Result AAXClient::GetParameterOrientation(AAX_CParamID, int32_t* orientation) {
  if (orientation == nullptr) return AAX_ERROR_NULL_OBJECT;
  *orientation = 0;
  return AAX_SUCCESS;
}

// No parameter objects are handed out; the output is nulled and every ID is reported as invalid.
AAX_Result AAXClient::GetParameter(AAX_CParamID, void** parameter) {
  if (parameter != nullptr) *parameter = nullptr;
  return AAX_ERROR_INVALID_PARAMETER_ID;
}

// Host indices are client indices plus one, with the bypass at 0: "2" gives 3.
AAX_Result AAXClient::GetParameterIndex(AAX_CParamID id, int32_t* index) {
  if (index == nullptr) return AAX_ERROR_NULL_OBJECT;
  if (id == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (std::strcmp(id, kAAXMasterBypassID) == 0) {
    *index = 0;
    return AAX_SUCCESS;
  }
  int32_t number = 0;
  if (!parseParameterIndex(id, &number)) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (number < 0 || number >= client->numParameters()) {
    *index = number;
    return AAX_ERROR_INVALID_PARAMETER_ID;
  }
  *index = number + 1;
  return AAX_SUCCESS;
}

// The inverse of GetParameterIndex: index 0 gives the bypass ID, and index 3 gives "2".
AAX_Result AAXClient::GetParameterIDFromIndex(int32_t index, AAX_IString* id) {
  if (index == 0) return setText(id, kAAXMasterBypassID);
  if (index < 1 || index - 1 >= client->numParameters()) return AAX_ERROR_INVALID_PARAMETER_INDEX;
  return setText(id, AAXParameterID(index - 1).text);
}

// Not supported: the output is zeroed and the unimplemented result returned.
AAX_Result AAXClient::GetParameterValueInfo(AAX_CParamID, int32_t, int32_t* value) {
  if (value != nullptr) *value = 0;
  return AAX_ERROR_UNIMPLEMENTED;
}

// For the bypass, only the exact text "on" gives 1.0; "On", an empty string or a null text give
// 0.0. A failed parameter parse leaves value untouched.
AAX_Result AAXClient::GetParameterValueFromString(AAX_CParamID id, double* value, const AAX_IString* text) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (value == nullptr || text == nullptr) return AAX_ERROR_NULL_OBJECT;
  const char* chars = text->Get();
  std::string_view given = chars != nullptr ? std::string_view(chars) : std::string_view();
  if (target == Target::Bypass) {
    *value = given == "on" ? 1.0 : 0.0;
    return AAX_SUCCESS;
  }
  double normalized = 0.0;
  if (!client->parameter(index)->normalizedValueFromString(given, &normalized))
    return AAX_ERROR_INVALID_STRING_CONVERSION;
  *value = normalized;
  return AAX_SUCCESS;
}

// The bypass is on from 0.5 upward. The host's length argument is ignored, and the 32-byte buffer
// bounds the formatted text.
AAX_Result AAXClient::GetParameterStringFromValue(AAX_CParamID id, double value, AAX_IString* text, int32_t) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (target == Target::Bypass) return setText(text, value >= 0.5 ? "on" : "off");
  char buffer[32];
  client->parameter(index)->stringFromNormalizedValue(value, buffer, sizeof(buffer));
  return setText(text, buffer);
}

AAX_Result AAXClient::GetParameterValueString(AAX_CParamID id, AAX_IString* text, int32_t maxLength) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  // A non-positive maxLength yields an empty string for every valid ID.
  if (maxLength <= 0) return setText(text, "");
  if (target == Target::Bypass) return setText(text, bypassed.load(std::memory_order_acquire) ? "on" : "off");
  char buffer[32];
  // The display size is capped at the buffer: maxLength 8 passes 8, and 100 passes 32.
  client->parameter(index)->toDisplayN(buffer, size_t(std::min<int32_t>(maxLength, sizeof(buffer))));
  return setText(text, buffer);
}

AAX_Result AAXClient::GetParameterNormalizedValue(AAX_CParamID id, double* value) {
  return answerFor(id, value, [this](Parameter* p) {
    if (p != nullptr) return p->getNormalized();
    // The bypass reports its current state as exactly 0.0 or 1.0.
    return bypassed.load(std::memory_order_acquire) ? 1.0 : 0.0;
  });
}

AAX_Result AAXClient::SetParameterNormalizedValue(AAX_CParamID id, double value) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  // The release store pairs with the acquire load in render, which reads the bypass once per
  // block.
  if (target == Target::Bypass)
    bypassed.store(value >= 0.5, std::memory_order_release);
  else
    client->parameter(index)->setFromHost(value);
  return AAX_SUCCESS;
}

// The bypass becomes current plus delta, thresholded at 0.5: on (1.0) with delta -0.6 gives 0.4,
// which is off. Parameters are clamped, so 0.9 plus 0.3 is set to 1.0.
AAX_Result AAXClient::SetParameterNormalizedRelative(AAX_CParamID id, double delta) {
  int32_t index = 0;
  Target target = identify(id, &index);
  if (target == Target::Invalid) return AAX_ERROR_INVALID_PARAMETER_ID;
  if (target == Target::Bypass) {
    double current = bypassed.load(std::memory_order_acquire) ? 1.0 : 0.0;
    bypassed.store(current + delta >= 0.5, std::memory_order_release);
  } else {
    Parameter* p = client->parameter(index);
    p->setFromHost(std::clamp(p->getNormalized() + delta, 0.0, 1.0));
  }
  return AAX_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Field data and chunks

AAX_Result AAXClient::ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) {
  // The host resets field data while it sets up (or sets up again) this instance's processing,
  // never while the process procedure reads it: the client is reset here, not in the render.
  resetForHost();
  // The process procedure finds this object through the block registered for field 7.
  if (field == 7 && data != nullptr && size >= sizeof(AAXClient*)) {
    // The host's block then holds this object's address, which processProc reads back as an
    // AAXClient* through field 7.
    AAXClient* self = this;
    std::memcpy(data, &self, sizeof(self));
  }
  return AAX_SUCCESS;
}

// The whole state travels as a single chunk, whose ID is kAAXChunkID at index 0.
AAX_Result AAXClient::GetNumberOfChunks(int32_t* count) {
  if (count == nullptr) return AAX_ERROR_NULL_OBJECT;
  *count = 1;
  return AAX_SUCCESS;
}

AAX_Result AAXClient::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) {
  if (chunkID == nullptr) return AAX_ERROR_NULL_OBJECT;
  if (index != 0) {
    *chunkID = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  *chunkID = kAAXChunkID;
  return AAX_SUCCESS;
}

namespace {

// The state chunk as of now. [host UI thread] may allocate
void writeState(Client& client, Vec<uint8_t>& chunk) { client.presetBank->writeStateChunk(chunk); }

}  // namespace

// The size is found by writing the full state chunk and measuring it.
AAX_Result AAXClient::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) {
  if (size == nullptr) return AAX_ERROR_NULL_OBJECT;
  if (chunkID != kAAXChunkID) {
    *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
  }
  Vec<uint8_t> chunk;
  writeState(*client, chunk);
  *size = uint32_t(chunk.length);
  return AAX_SUCCESS;
}

// The record's data area must hold at least the size that GetChunkSize reported; fSize is set to
// the bytes actually written.
AAX_Result AAXClient::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* record) {
  if (chunkID != kAAXChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
  if (record == nullptr) return AAX_ERROR_NULL_OBJECT;
  Vec<uint8_t> chunk;
  writeState(*client, chunk);
  std::memcpy(chunkData(record), chunk.data, chunk.length);
  record->fSize = int32_t(chunk.length);
  return AAX_SUCCESS;
}

AAX_Result AAXClient::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* record) {
  if (chunkID != kAAXChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
  if (record == nullptr) return AAX_ERROR_NULL_OBJECT;
  // Negative sizes are refused before the size is converted to size_t.
  if (record->fSize < 0) return AAX_ERROR_INVALID_CHUNK_ID;
  bool error = false;
  if (!client->presetBank->loadStateChunk(ByteView(chunkData(record), size_t(record->fSize)), &error))
    return AAX_ERROR_INVALID_CHUNK_ID;
  return AAX_SUCCESS;
}

// The current state is written out and compared byte for byte; a negative or different size counts
// as unequal.
AAX_Result AAXClient::CompareActiveChunk(const AAX_SPlugInChunk* record, AAX_CBoolean* isEqual) {
  if (record == nullptr || isEqual == nullptr) return AAX_ERROR_NULL_OBJECT;
  Vec<uint8_t> chunk;
  writeState(*client, chunk);
  bool equal = record->fSize >= 0 && size_t(record->fSize) == chunk.length &&
               std::memcmp(chunkData(record), chunk.data, chunk.length) == 0;
  *isEqual = equal ? 1 : 0;
  return AAX_SUCCESS;
}

AAX_Result AAXClient::GetNumberOfChanges(int32_t* changes) {
  if (changes == nullptr) return AAX_ERROR_NULL_OBJECT;
  *changes = changeCount.load(std::memory_order_relaxed) & 0x7FFFFFFF;
  return AAX_SUCCESS;
}

AAX_Result AAXClient::GetCustomData(uint32_t, uint32_t, void*, uint32_t* written) {
  // There is no custom data, so zero bytes are reported as written.
  if (written != nullptr) *written = 0;
  return AAX_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Render

void AAXClient::processProc(void* const contextsBegin[], const void* contextsEnd) {
  FloatingPointGuard guard;
  if (contextsBegin == nullptr) return;
  auto* end = static_cast<void* const*>(contextsEnd);
  // Each context is an array of field pointers running from contextsBegin to contextsEnd. Null
  // contexts, and blocks not yet filled by ResetFieldData, are skipped.
  for (void* const* p = contextsBegin; p < end; ++p) {
    auto* context = static_cast<void* const*>(*p);
    if (context == nullptr) continue;
    auto* objectBlock = static_cast<AAXClient* const*>(context[7]);
    if (objectBlock == nullptr || *objectBlock == nullptr) continue;
    (*objectBlock)->render(context);
  }
}

void AAXClient::render(void* const* context) {
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::Audio);
  // Without a controller, or when any format or rate query fails, the block returns before any
  // output is written.
  if (!controller) return;
  uint32_t inputFormat = 0;
  uint32_t outputFormat = 0;
  AAX_CSampleRate rate = std::numeric_limits<float>::quiet_NaN();
  if (controller->GetInputStemFormat(&inputFormat) != AAX_SUCCESS ||
      controller->GetOutputStemFormat(&outputFormat) != AAX_SUCCESS || controller->GetSampleRate(&rate) != AAX_SUCCESS)
    return;
  // Fields used by the context: 0 holds the inputs, 1 the outputs, 2 the frame count, 3 the MIDI
  // input node, and 4 the MIDI output node.
  const auto* frameCount = static_cast<const int32_t*>(context[2]);
  if (frameCount == nullptr) return;
  const int32_t frames = *frameCount;
  const int32_t numInputs = int32_t(inputFormat & 0xFFFF);
  const int32_t numOutputs = int32_t(outputFormat & 0xFFFF);

  // Initialisation and the reset of field data reset the client on the host's thread. Here only
  // what they could not do (a controller that could not answer then), or a layout or rate that
  // changed without either.
  resetUnrendered.store(false, std::memory_order_relaxed);
  // The compare-exchange takes a pending reset exactly once. A layout or rate change also resets
  // here, for example when the input goes from 2 channels to 1.
  bool requested = true;
  if (resetPending.compare_exchange_strong(requested, false, std::memory_order_acq_rel) || numInputs != lastInputs ||
      numOutputs != lastOutputs || !(rate == lastSampleRate))
    resetClient(rate, numInputs, numOutputs);

  if (client->pluginInfo.receivesMIDI) {
    auto* node = static_cast<AAX_IMIDINode*>(context[3]);
    AAX_CMidiStream* stream = node != nullptr ? node->GetNodeBuffer() : nullptr;
    if (stream != nullptr && stream->mBuffer != nullptr) {
      // Every packet copies its status byte and two data bytes, whatever its length.
      for (uint32_t i = 0; i < stream->mBufferSize; ++i) {
        const AAX_CMidiPacket& packet = stream->mBuffer[i];
        MidiMessage message;
        message.offset = dueWithinBlock(static_cast<int32_t>(packet.mTimestamp), frames);
        message.statusByte = packet.mData[0];
        message.data1 = packet.mData[1];
        message.data2 = packet.mData[2];
        client->enqueueMIDIFromHost(message);
      }
    }
  }

  // The bypass is read once, so the whole block and every chunk the hook is asked about see the
  // same value.
  const bool bypass = bypassed.load(std::memory_order_acquire);
  TimeInfo time;  // 120 BPM at 0, stopped, unless the host tells otherwise
  // The client runs also while a bypass fades in or out.
  if (transport && !(bypass && blocks.bypassSettled())) {
    transport->GetCurrentTempo(&time.tempo);
    transport->IsTransportPlaying(&time.hostIsPlaying);
    transport->GetCurrentNativeSampleLocation(&time.timeInSamples);
  }
  HostBlock<float> block;
  block.inputs = HostChannels<const float>::planarChannels(static_cast<const float* const*>(context[0]), numInputs);
  block.outputs = HostChannels<float>::planarChannels(static_cast<float* const*>(context[1]), numOutputs);
  block.frames = frames;
  // The chunk offsets are ignored; every chunk of the block gets the same action.
  auto hook = [bypass](int32_t, int32_t, int32_t) { return bypass ? ChunkAction::Bypass : ChunkAction::Process; };
  blocks.process(block, time, hook);

  if (client->pluginInfo.sendsMIDI) postOutputMidi(context);
}

void AAXClient::postOutputMidi(void* const* context) {
  auto* node = static_cast<AAX_IMIDINode*>(context[4]);
  if (node == nullptr) return;
  for (const MidiMessage& message : client->blockOutputMidi) {
    uint32_t length;
    // Note off, note on, poly pressure, control change and pitch bend are three bytes long, while
    // program change and channel pressure are two. System messages and anything below 0x80 are
    // skipped.
    switch (message.statusByte & 0xF0) {
      case 0x80:
      case 0x90:
      case 0xA0:
      case 0xB0:
      case 0xE0:
        length = 3;
        break;
      case 0xC0:
      case 0xD0:
        length = 2;
        break;
      default:
        continue;
    }
    AAX_CMidiPacket packet{};
    // Negative offsets are clamped to the start of the block.
    packet.mTimestamp = uint32_t(std::max(message.offset, 0));
    packet.mLength = length;
    packet.mData[0] = message.statusByte;
    packet.mData[1] = message.data1;
    // In two-byte messages the unused third byte is zeroed: 0xC5 gives length 2 and mData[2] set
    // to 0.
    packet.mData[2] = length == 3 ? message.data2 : 0;
    node->PostMIDIPacket(&packet);
  }
}

}  // namespace zorbel
