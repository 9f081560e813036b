// zorbel.aax.abi: our own declarations of the ACF/AAX binary interface, as far as this program
// uses it: identifiers, result codes, the COM-style interfaces the host implements and the two
// the plug-in implements, the two host C++ classes with a destructor, the records, and the
// callback shapes.
//
// Layout rules:
//  - Fixed-width types only: the Windows build (mingw-w64) and the native Linux build of the
//    client and of our test host share this header, and `long` would differ between them.
//  - Every interface derives from IACFUnknown and has no destructor and no overloaded virtual, so
//    g++ and the host's MSVC lay out the same table. Each method carries its absolute slot
//    number; slots the plug-in never calls are placeholders that keep the numbering.
//  - References of the published signatures are declared as pointers (the same bits on x86-64),
//    so that a null from a host can be seen and refused instead of being assumed away.
//  - 32-bit arguments are declared as such: only their low 32 bits are read.
//  - Records carry their natural x86-64 alignment, which equals the hosts' 8-byte packing; every
//    offset and size is pinned below.
//  - Nothing here throws; no exception may cross into the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorbel::aax {

// ---------------------------------------------------------------------------------------------
// Base types

struct acfUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
using acfIID = acfUID;
using acfCLSID = acfUID;

inline bool sameUID(const acfUID& a, const acfUID& b) { return std::memcmp(&a, &b, sizeof(acfUID)) == 0; }

using ACFRESULT = int32_t;
using AAX_Result = int32_t;
using AAX_CBoolean = uint8_t;
using AAX_CTypeID = uint32_t;      // four characters, the first in the top byte
using AAX_CParamID = const char*;  // at most 31 characters and a NUL
using AAX_CFieldIndex = int32_t;   // byte offset of the field in the context block / 8
using AAX_CPropertyValue = int32_t;
using AAX_CSampleRate = float;

// ---------------------------------------------------------------------------------------------
// Result codes

constexpr ACFRESULT ACF_OK = 0;
constexpr ACFRESULT ACF_FALSE = 1;
// ACF's own code for an interface that is not supported (COM's is a different number).
constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<int32_t>(0x80000004u);
constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);

constexpr AAX_Result AAX_SUCCESS = 0;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_ID = -20001;
constexpr AAX_Result AAX_ERROR_INVALID_STRING_CONVERSION = -20002;
constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_INDEX = -20006;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20007;
constexpr AAX_Result AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008;
constexpr AAX_Result AAX_ERROR_UNIMPLEMENTED = -20009;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_INDEX = -20010;
constexpr AAX_Result AAX_ERROR_NOT_INITIALIZED = -20011;
constexpr AAX_Result AAX_ERROR_ACF_ERROR = -20012;

// ---------------------------------------------------------------------------------------------
// Identifiers. Interfaces (IID_...) are asked for with QueryInterface; components
// (AAXCompID_...) are made by the host's component factory.

constexpr acfIID IID_IACFUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr acfIID IID_IACFComponentFactory = {
    0x382B6A96, 0x7FD0, 0x11D6, {0xBC, 0xFE, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfIID IID_IACFPluginDefinition = {
    0x00EEF015, 0x7FD0, 0x11D6, {0x84, 0x85, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfCLSID AAXCompID_HostServices = {
    0x88882C2D, 0xEBBC, 0x42EF, {0xC0, 0xAB, 0x89, 0x81, 0xB0, 0xBD, 0x0C, 0xCA}};
constexpr acfIID IID_IAAXHostServicesV1 = {
    0x96D42C2D, 0xEBBC, 0x41EF, {0xB0, 0xAB, 0x99, 0x91, 0xA0, 0xED, 0x0C, 0xCA}};
constexpr acfCLSID AAXCompID_Collection = {
    0x89882C2D, 0x77BC, 0x42EF, {0x70, 0x7B, 0x79, 0x81, 0xB7, 0xBD, 0x0C, 0xCA}};
constexpr acfIID IID_IAAXCollectionV1 = {0x96D42C2D, 0xEBBC, 0x41DF, {0xB1, 0xAB, 0x99, 0x91, 0xA2, 0xEE, 0x0C, 0xCA}};
constexpr acfCLSID AAXCompID_EffectDescriptor = {
    0x89872C2D, 0x75BC, 0x423F, {0x40, 0x1B, 0xF9, 0xA1, 0xBA, 0xAD, 0x0C, 0xCA}};
constexpr acfIID IID_IAAXEffectDescriptorV1 = {
    0x96D42C2D, 0xEBBC, 0x41EF, {0xD1, 0xCB, 0x49, 0x94, 0x42, 0xE4, 0x0F, 0xDA}};
constexpr acfCLSID AAXCompID_ComponentDescriptor = {
    0x94872C3D, 0x95BC, 0x413D, {0xD0, 0xDB, 0xD9, 0xB1, 0x2A, 0xAD, 0x0C, 0xCA}};
constexpr acfIID IID_IAAXComponentDescriptorV1 = {
    0x96E42C2D, 0xE2BC, 0x51EF, {0x61, 0xC7, 0x48, 0x99, 0x4A, 0xEB, 0x0C, 0xDA}};
constexpr acfCLSID AAXCompID_PropertyMap = {
    0xA587AD3D, 0xD53C, 0x4ADC, {0xD0, 0xDD, 0xD9, 0xD1, 0x2D, 0xDD, 0xDC, 0xDA}};
constexpr acfIID IID_IAAXPropertyMapV1 = {0x96EE2C2D, 0xEECC, 0x5EFF, {0xE2, 0xD7, 0xE8, 0x49, 0xE3, 0xE2, 0xEE, 0xEE}};
constexpr acfIID IID_IAAXControllerV1 = {0x9D5E3E3D, 0x52DC, 0x5EFB, {0x20, 0x18, 0xDE, 0x1D, 0xE2, 0xE6, 0x3F, 0x4E}};
constexpr acfIID IID_IAAXAutomationDelegateV1 = {
    0x9D5E3D3D, 0x42DC, 0x5EFA, {0x22, 0x17, 0xEE, 0xE2, 0xE8, 0xE5, 0x3E, 0x2E}};
constexpr acfIID IID_IAAXTransportV1 = {0x5CEE4EF4, 0x6337, 0x4359, {0xB6, 0x3B, 0xFE, 0x58, 0xDC, 0x36, 0x54, 0x3A}};
constexpr acfIID IID_IAAXTransportV2 = {0x203CBD9F, 0x982C, 0x4FE6, {0xA8, 0x27, 0x07, 0x48, 0x02, 0x57, 0xAE, 0xC3}};
constexpr acfIID IID_IAAXViewContainerV1 = {
    0x22DA0BBC, 0xD550, 0x4D5E, {0x8C, 0xC6, 0x73, 0x44, 0x83, 0xB8, 0x83, 0x7F}};
constexpr acfIID IID_IAAXEffectParametersV1 = {
    0x964E333D, 0x334C, 0x533F, {0xC2, 0xC7, 0x38, 0x34, 0xC3, 0xC2, 0x3E, 0x3E}};
constexpr acfIID IID_IAAXEffectParametersV2 = {
    0xF1F47D06, 0x308F, 0x4CC5, {0x9C, 0x7C, 0x50, 0xA8, 0x3F, 0x8A, 0xB8, 0x13}};
constexpr acfIID IID_IAAXEffectParametersV3 = {
    0xD2540E9D, 0x9163, 0x42BB, {0xA6, 0xFD, 0x81, 0xE1, 0x0E, 0xA3, 0x24, 0x98}};
// Never answered: its slot 50 is where our own client interface has "get client".
constexpr acfIID IID_IAAXEffectParametersV4 = {
    0x2E485536, 0x31A3, 0x4697, {0x9C, 0x16, 0xE5, 0x9B, 0xF6, 0xB2, 0x8A, 0x41}};
constexpr acfIID IID_IAAXEffectGUIV1 = {0x964E323D, 0x424C, 0x5E1A, {0x22, 0x27, 0x28, 0x24, 0x23, 0x22, 0x2E, 0x1E}};

// ---------------------------------------------------------------------------------------------
// Records

struct AAX_CMidiPacket {
  uint32_t mTimestamp;  // samples from the start of the buffer
  uint32_t mLength;
  uint8_t mData[4];
  AAX_CBoolean mIsImmediate;
};
static_assert(offsetof(AAX_CMidiPacket, mTimestamp) == 0);
static_assert(offsetof(AAX_CMidiPacket, mLength) == 4);
static_assert(offsetof(AAX_CMidiPacket, mData) == 8);
static_assert(offsetof(AAX_CMidiPacket, mIsImmediate) == 12);
static_assert(sizeof(AAX_CMidiPacket) == 16);

struct AAX_CMidiStream {
  uint32_t mBufferSize;  // packets in mBuffer
  AAX_CMidiPacket* mBuffer;
};
static_assert(offsetof(AAX_CMidiStream, mBufferSize) == 0);
static_assert(offsetof(AAX_CMidiStream, mBuffer) == 8);
static_assert(sizeof(AAX_CMidiStream) == 16);

// The header of a chunk record; the data follows at kChunkDataOffset.
struct AAX_SPlugInChunkHeader {
  int32_t fSize;  // bytes of data (the header not counted)
  int32_t fVersion;
  AAX_CTypeID fManID;
  AAX_CTypeID fProdID;
  AAX_CTypeID fPlugID;
  AAX_CTypeID fChunkID;
  uint8_t fName[32];
};
static_assert(offsetof(AAX_SPlugInChunkHeader, fSize) == 0);
static_assert(offsetof(AAX_SPlugInChunkHeader, fVersion) == 4);
static_assert(offsetof(AAX_SPlugInChunkHeader, fManID) == 8);
static_assert(offsetof(AAX_SPlugInChunkHeader, fProdID) == 12);
static_assert(offsetof(AAX_SPlugInChunkHeader, fPlugID) == 16);
static_assert(offsetof(AAX_SPlugInChunkHeader, fChunkID) == 20);
static_assert(offsetof(AAX_SPlugInChunkHeader, fName) == 24);
constexpr size_t kChunkDataOffset = 56;
static_assert(sizeof(AAX_SPlugInChunkHeader) == kChunkDataOffset);
using AAX_SPlugInChunk = AAX_SPlugInChunkHeader;

inline uint8_t* chunkData(AAX_SPlugInChunk* chunk) { return reinterpret_cast<uint8_t*>(chunk) + kChunkDataOffset; }
inline const uint8_t* chunkData(const AAX_SPlugInChunk* chunk) {
  return reinterpret_cast<const uint8_t*>(chunk) + kChunkDataOffset;
}

// A size or position, height first.
struct AAX_Point {
  float vert;
  float horz;
};
static_assert(offsetof(AAX_Point, vert) == 0);
static_assert(offsetof(AAX_Point, horz) == 4);
static_assert(sizeof(AAX_Point) == 8);

// The context block of one algorithm instance: pointer-sized fields, field n at byte 8·n. A
// private-data field points to a host-allocated block of the registered size.
constexpr int32_t kContextFieldCount = 9;
static_assert(sizeof(void*) == 8, "the context layout is that of x86-64");

// ---------------------------------------------------------------------------------------------
// Enumerations

// Creation procedures (the second argument of AddProcPtr).
constexpr int32_t kAAX_ProcPtrID_Create_EffectParameters = 0;
constexpr int32_t kAAX_ProcPtrID_Create_EffectGUI = 1;

// Properties of an algorithm component.
constexpr int32_t AAX_eProperty_ManufacturerID = 11;
constexpr int32_t AAX_eProperty_ProductID = 12;
constexpr int32_t AAX_eProperty_PlugInID_Native = 13;
constexpr int32_t AAX_eProperty_PlugInID_AudioSuite = 14;
constexpr int32_t AAX_eProperty_InputStemFormat = 51;
constexpr int32_t AAX_eProperty_OutputStemFormat = 52;
constexpr int32_t AAX_eProperty_LatencyContribution = 56;
constexpr int32_t AAX_eProperty_CanBypass = 60;
constexpr int32_t AAX_eProperty_DisableAudioSuiteReverse = 118;

// Stem formats: (index << 16) | channels.
constexpr uint32_t AAX_eStemFormat_Mono = 0x00000001;
constexpr uint32_t AAX_eStemFormat_Stereo = 0x00010002;
constexpr uint32_t AAX_eStemFormat_LCR = 0x00020003;
constexpr uint32_t AAX_eStemFormat_Quad = 0x00040004;
constexpr uint32_t AAX_eStemFormat_5_0 = 0x00050005;
constexpr uint32_t AAX_eStemFormat_5_1 = 0x00060006;
constexpr uint32_t AAX_eStemFormat_6_1 = 0x00080007;
constexpr uint32_t AAX_eStemFormat_7_1_DTS = 0x000C0008;
constexpr uint32_t AAX_eStemFormat_None = 0xFF9C0000;

// Plug-in categories (bits).
constexpr uint32_t AAX_ePlugInCategory_EQ = 0x1;
constexpr uint32_t AAX_ePlugInCategory_Dynamics = 0x2;
constexpr uint32_t AAX_ePlugInCategory_PitchShift = 0x4;
constexpr uint32_t AAX_ePlugInCategory_Reverb = 0x8;
constexpr uint32_t AAX_ePlugInCategory_Delay = 0x10;
constexpr uint32_t AAX_ePlugInCategory_Modulation = 0x20;
constexpr uint32_t AAX_ePlugInCategory_Harmonic = 0x40;
constexpr uint32_t AAX_ePlugInCategory_SoundField = 0x200;
constexpr uint32_t AAX_ePlugInCategory_SWGenerators = 0x800;
constexpr uint32_t AAX_ePlugInCategory_Effect = 0x2000;

// MIDI node types.
constexpr int32_t AAX_eMIDINodeType_LocalInput = 0;
constexpr int32_t AAX_eMIDINodeType_LocalOutput = 1;
constexpr int32_t AAX_eMIDINodeType_Global = 2;
constexpr int32_t AAX_eMIDINodeType_Transport = 3;

// Parameter types.
constexpr int32_t AAX_eParameterType_Discrete = 0;
constexpr int32_t AAX_eParameterType_Continuous = 1;

// ---------------------------------------------------------------------------------------------
// Host C++ classes with a virtual destructor, laid out as the host's MSVC build lays them out:
// one slot for the destructor, overloaded assignments in reverse order. Declared without a
// destructor (g++ would give it two slots); slot 0 and the assignment slots are placeholders
// that are never called. The protected destructor stops deletion through these types.

class AAX_IString {
 public:
  virtual void destructorSlot() = 0;        // 0 (the host's deleting destructor)
  virtual uint32_t Length() const = 0;      // 1
  virtual uint32_t MaxLength() const = 0;   // 2: characters the object can hold
  virtual const char* Get() const = 0;      // 3
  virtual void Set(const char* text) = 0;   // 4
  virtual void assignFromTextSlot() = 0;    // 5 operator=(const char*)
  virtual void assignFromStringSlot() = 0;  // 6 operator=(const AAX_IString&)

 protected:
  ~AAX_IString() = default;
};

class AAX_IMIDINode {
 public:
  virtual void destructorSlot() = 0;                               // 0
  virtual AAX_CMidiStream* GetNodeBuffer() = 0;                    // 1
  virtual AAX_Result PostMIDIPacket(AAX_CMidiPacket* packet) = 0;  // 2
  virtual void getTransportSlot() = 0;                             // 3

 protected:
  ~AAX_IMIDINode() = default;
};

// ---------------------------------------------------------------------------------------------
// COM-style interfaces

class IACFUnknown {
 public:
  virtual ACFRESULT QueryInterface(const acfIID* iid, void** out) = 0;  // 0
  virtual uint32_t AddRef() = 0;                                        // 1
  virtual uint32_t Release() = 0;                                       // 2

 protected:
  ~IACFUnknown() = default;
};

class IACFComponentFactory : public IACFUnknown {
 public:
  // 3: a new component of class `comp`, asked for as interface `iid`, with one reference.
  virtual ACFRESULT CreateComponent(const acfCLSID* comp, IACFUnknown* outer, const acfIID* iid, void** out) = 0;
  virtual void createInstanceSlot() = 0;   // 4
  virtual void getClassFactorySlot() = 0;  // 5
  virtual void findDefinitionSlot() = 0;   // 6
  virtual void enumDefinitionsSlot() = 0;  // 7

 protected:
  ~IACFComponentFactory() = default;
};

// Answered for IID_IACFPluginDefinition by the host's collection.
class IACFPluginDefinition : public IACFUnknown {
 public:
  virtual void defineAttributeSlot() = 0;   // 3
  virtual void getAttributeInfoSlot() = 0;  // 4
  virtual void copyAttributeSlot() = 0;     // 5
  virtual void initializePluginSlot() = 0;  // 6

 protected:
  ~IACFPluginDefinition() = default;
};

class IACFComponentDefinition : public IACFUnknown {
 protected:
  ~IACFComponentDefinition() = default;
};

class AAX_IACFCollection : public IACFPluginDefinition {
 public:
  virtual AAX_Result AddEffect(const char* effectID, IACFUnknown* descriptor) = 0;  // 7
  virtual AAX_Result SetManufacturerName(const char* name) = 0;                     // 8
  virtual AAX_Result AddPackageName(const char* name) = 0;                          // 9
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;                       // 10
  virtual void setPropertiesSlot() = 0;                                             // 11

 protected:
  ~AAX_IACFCollection() = default;
};

// Creation procedure: a new object, returned as its interface.
using AAX_CCreateObjectProc = IACFUnknown* (*)();

class AAX_IACFEffectDescriptor : public IACFUnknown {
 public:
  virtual AAX_Result AddComponent(IACFUnknown* componentDescriptor) = 0;  // 3
  virtual AAX_Result AddName(const char* name) = 0;                       // 4
  virtual AAX_Result AddCategory(uint32_t category) = 0;                  // 5
  virtual void addCategoryBypassParameterSlot() = 0;                      // 6
  virtual AAX_Result AddProcPtr(void* proc, int32_t procID) = 0;          // 7
  virtual void setPropertiesSlot() = 0;                                   // 8
  virtual void addResourceInfoSlot() = 0;                                 // 9
  virtual void addMeterDescriptionSlot() = 0;                             // 10

 protected:
  ~AAX_IACFEffectDescriptor() = default;
};

// Native process procedure: an array of context-block pointers and its end.
using AAX_CProcessProc = void (*)(void* const contextsBegin[], const void* contextsEnd);

class AAX_IACFComponentDescriptor : public IACFUnknown {
 public:
  virtual void clearSlot() = 0;                                                                  // 3
  virtual void addReservedFieldSlot() = 0;                                                       // 4
  virtual AAX_Result AddAudioIn(AAX_CFieldIndex field) = 0;                                      // 5
  virtual AAX_Result AddAudioOut(AAX_CFieldIndex field) = 0;                                     // 6
  virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) = 0;                            // 7
  virtual void addSampleRateSlot() = 0;                                                          // 8
  virtual void addClockSlot() = 0;                                                               // 9
  virtual void addSideChainInSlot() = 0;                                                         // 10
  virtual void addDataInPortSlot() = 0;                                                          // 11
  virtual void addAuxOutputStemSlot() = 0;                                                       // 12
  virtual AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options) = 0;  // 13
  virtual void addDmaInstanceSlot() = 0;                                                         // 14
  virtual AAX_Result AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name,
                                 uint32_t channelMask) = 0;  // 15
  virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, IACFUnknown* properties, void* instanceInitProc,
                                           void* backgroundProc, uint32_t* outProcID) = 0;  // 16
  virtual void addProcessProcTISlot() = 0;                                                  // 17
  virtual void addMetersSlot() = 0;                                                         // 18

 protected:
  ~AAX_IACFComponentDescriptor() = default;
};

class AAX_IACFPropertyMap : public IACFUnknown {
 public:
  virtual AAX_CBoolean GetProperty(int32_t property, AAX_CPropertyValue* value) = 0;  // 3
  virtual AAX_Result AddProperty(int32_t property, AAX_CPropertyValue value) = 0;     // 4
  virtual void removePropertySlot() = 0;                                              // 5

 protected:
  ~AAX_IACFPropertyMap() = default;
};

class AAX_IACFController : public IACFUnknown {
 public:
  virtual void getEffectIDSlot() = 0;                            // 3
  virtual AAX_Result GetSampleRate(AAX_CSampleRate* rate) = 0;   // 4
  virtual AAX_Result GetInputStemFormat(uint32_t* format) = 0;   // 5
  virtual AAX_Result GetOutputStemFormat(uint32_t* format) = 0;  // 6
  virtual AAX_Result GetSignalLatency(int32_t* samples) = 0;     // 7
  virtual void getCycleCountSlot() = 0;                          // 8
  virtual void getTODLocationSlot() = 0;                         // 9
  virtual AAX_Result SetSignalLatency(int32_t samples) = 0;      // 10

 protected:
  ~AAX_IACFController() = default;
};

class AAX_IACFAutomationDelegate : public IACFUnknown {
 public:
  virtual AAX_Result RegisterParameter(AAX_CParamID id) = 0;                  // 3
  virtual AAX_Result UnregisterParameter(AAX_CParamID id) = 0;                // 4
  virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double value) = 0;  // 5
  virtual void postCurrentValueSlot() = 0;                                    // 6
  virtual AAX_Result PostTouchRequest(AAX_CParamID id) = 0;                   // 7
  virtual AAX_Result PostReleaseRequest(AAX_CParamID id) = 0;                 // 8

 protected:
  ~AAX_IACFAutomationDelegate() = default;
};

class AAX_IACFTransport : public IACFUnknown {
 public:
  virtual AAX_Result GetCurrentTempo(double* bpm) = 0;  // 3
  virtual void getCurrentMeterSlot() = 0;               // 4
  // A C++ bool on the host's side: one byte, read here as a byte.
  virtual AAX_Result IsTransportPlaying(uint8_t* isPlaying) = 0;             // 5
  virtual void getCurrentTickPositionSlot() = 0;                             // 6
  virtual void getCurrentLoopPositionSlot() = 0;                             // 7
  virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* location) = 0;  // 8

 protected:
  ~AAX_IACFTransport() = default;
};

class AAX_IACFViewContainer : public IACFUnknown {
 public:
  virtual int32_t GetType() = 0;                        // 3
  virtual void* GetPtr() = 0;                           // 4: the native window
  virtual void getModifiersSlot() = 0;                  // 5
  virtual AAX_Result SetViewSize(AAX_Point* size) = 0;  // 6

 protected:
  ~AAX_IACFViewContainer() = default;
};

// The plug-in's data model as the host sees it: version 1 is slots 3-44, version 2 adds 45-47,
// version 3 adds 48-49.
class AAX_IACFEffectParameters_V3 : public IACFUnknown {
 public:
  virtual AAX_Result Initialize(IACFUnknown* controller) = 0;                                                   // 3
  virtual AAX_Result Uninitialize() = 0;                                                                        // 4
  virtual AAX_Result NotificationReceived(uint32_t type, const void* data, uint32_t size) = 0;                  // 5
  virtual AAX_Result GetNumberOfParameters(int32_t* count) = 0;                                                 // 6
  virtual AAX_Result GetMasterBypassParameter(AAX_IString* id) = 0;                                             // 7
  virtual AAX_Result GetParameterIsAutomatable(AAX_CParamID id, AAX_CBoolean* automatable) = 0;                 // 8
  virtual AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) = 0;                            // 9
  virtual AAX_Result GetParameterName(AAX_CParamID id, AAX_IString* name) = 0;                                  // 10
  virtual AAX_Result GetParameterNameOfLength(AAX_CParamID id, AAX_IString* name, int32_t length) = 0;          // 11
  virtual AAX_Result GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) = 0;                    // 12
  virtual AAX_Result SetParameterDefaultNormalizedValue(AAX_CParamID id, double value) = 0;                     // 13
  virtual AAX_Result GetParameterType(AAX_CParamID id, int32_t* type) = 0;                                      // 14
  virtual AAX_Result GetParameterOrientation(AAX_CParamID id, int32_t* orientation) = 0;                        // 15
  virtual AAX_Result GetParameter(AAX_CParamID id, void** parameter) = 0;                                       // 16
  virtual AAX_Result GetParameterIndex(AAX_CParamID id, int32_t* index) = 0;                                    // 17
  virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_IString* id) = 0;                               // 18
  virtual AAX_Result GetParameterValueInfo(AAX_CParamID id, int32_t selector, int32_t* value) = 0;              // 19
  virtual AAX_Result GetParameterValueFromString(AAX_CParamID id, double* value, const AAX_IString* text) = 0;  // 20
  virtual AAX_Result GetParameterStringFromValue(AAX_CParamID id, double value, AAX_IString* text,
                                                 int32_t maxLength) = 0;                                     // 21
  virtual AAX_Result GetParameterValueString(AAX_CParamID id, AAX_IString* text, int32_t maxLength) = 0;     // 22
  virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) = 0;                        // 23
  virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;                         // 24
  virtual AAX_Result SetParameterNormalizedRelative(AAX_CParamID id, double delta) = 0;                      // 25
  virtual AAX_Result TouchParameter(AAX_CParamID id) = 0;                                                    // 26
  virtual AAX_Result ReleaseParameter(AAX_CParamID id) = 0;                                                  // 27
  virtual AAX_Result UpdateParameterTouch(AAX_CParamID id, AAX_CBoolean touched) = 0;                        // 28
  virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, int32_t source) = 0;      // 29
  virtual AAX_Result UpdateParameterNormalizedRelative(AAX_CParamID id, double delta) = 0;                   // 30
  virtual AAX_Result GenerateCoefficients() = 0;                                                             // 31
  virtual AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) = 0;                   // 32
  virtual AAX_Result GetNumberOfChunks(int32_t* count) = 0;                                                  // 33
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) = 0;                           // 34
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) = 0;                                  // 35
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) = 0;                             // 36
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;                       // 37
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) = 0;           // 38
  virtual AAX_Result GetNumberOfChanges(int32_t* changes) = 0;                                               // 39
  virtual AAX_Result TimerWakeup() = 0;                                                                      // 40
  virtual AAX_Result GetCurveData(uint32_t curveType, const float* values, uint32_t count, float* out) = 0;  // 41
  virtual AAX_Result GetCustomData(uint32_t typeID, uint32_t size, void* data, uint32_t* written) = 0;       // 42
  virtual AAX_Result SetCustomData(uint32_t typeID, uint32_t size, const void* data) = 0;                    // 43
  virtual AAX_Result DoMIDITransfers() = 0;                                                                  // 44
  virtual AAX_Result RenderAudio_Hybrid(void* renderInfo) = 0;                                               // 45
  virtual AAX_Result UpdateMIDINodes(AAX_CFieldIndex field, AAX_CMidiPacket* packet) = 0;                    // 46
  virtual AAX_Result UpdateControlMIDINodes(uint32_t nodeID, AAX_CMidiPacket* packet) = 0;                   // 47
  virtual AAX_Result GetCurveDataMeterIds(uint32_t curveType, uint32_t* xMeter, uint32_t* yMeter) = 0;       // 48
  virtual AAX_Result GetCurveDataDisplayRange(uint32_t curveType, float* xMin, float* xMax, float* yMin,
                                              float* yMax) = 0;  // 49

 protected:
  ~AAX_IACFEffectParameters_V3() = default;
};

class AAX_IACFEffectGUI : public IACFUnknown {
 public:
  virtual AAX_Result Initialize(IACFUnknown* controller) = 0;                                                // 3
  virtual AAX_Result Uninitialize() = 0;                                                                     // 4
  virtual AAX_Result NotificationReceived(uint32_t type, const void* data, uint32_t size) = 0;               // 5
  virtual AAX_Result SetViewContainer(IACFUnknown* container) = 0;                                           // 6
  virtual AAX_Result GetViewSize(AAX_Point* size) = 0;                                                       // 7
  virtual AAX_Result Draw(void* rect) = 0;                                                                   // 8
  virtual AAX_Result TimerWakeup() = 0;                                                                      // 9
  virtual AAX_Result ParameterUpdated(AAX_CParamID id) = 0;                                                  // 10
  virtual AAX_Result GetCustomLabel(int32_t selector, AAX_IString* label) = 0;                               // 11
  virtual AAX_Result SetControlHighlightInfo(AAX_CParamID id, AAX_CBoolean highlighted, int32_t color) = 0;  // 12

 protected:
  ~AAX_IACFEffectGUI() = default;
};

class AAX_IACFHostServices : public IACFUnknown {
 protected:
  ~AAX_IACFHostServices() = default;
};

// ---------------------------------------------------------------------------------------------
// Exports (declared with C linkage in zorbel/aax/entry.h)

// ZorbelEnumerateTFX's callback: one preset's name and blob, valid during the call only.
using ZorbelTFXCallback = void (*)(const char* name, const void* data, size_t length, void* user);

constexpr uint64_t kACFSDKVersion = 0x0000020300BF7318ull;

}  // namespace zorbel::aax
