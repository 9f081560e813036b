// zorbel.flp.abi: our own declarations of FL Studio's native plug-in interface, as far as this
// program uses it: the plug-in object the host holds, the host object the plug-in calls, the
// information record, the voice record, the COM stream of the state, and the numbers of the
// dispatcher IDs, flags and sections.
//
// FL Studio is written in Delphi and sees both objects as Delphi classes whose methods are all
// virtual: the object starts with a pointer to its method table, slot 0 of which is the first
// method declared, and the fields follow the pointer in order. A C++ class with the same virtual
// functions in the same order and no virtual destructor before them has the same layout under
// mingw-w64 and MSVC (and under the native Linux compiler, which the tests use). So:
//  - TFruityPlug declares its 20 methods first and its destructor last; the host never calls it.
//  - Plug-in classes derive from TFruityPlug first and add their own virtuals after its slots.
//  - x86-64 has one calling convention: the 32-bit markers of the interface mean nothing here.
//  - Fixed-width types only: `long` differs between Windows and Linux. 32-bit arguments are
//    declared as such, so only their low half is read; pointer-sized ones as intptr_t.
// Every offset and size is pinned below, so a wrong field shows up as a build error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorbel::flp {

// The interface's BOOL: four bytes.
using BOOL32 = int32_t;

// Status of a COM call: negative on failure.
using HRESULT32 = int32_t;

// The COM stream FL Studio hands SaveRestoreState: only Read and Write (slots 3 and 4, after the
// three of IUnknown) are called. The remaining slots of the interface are never reached and are
// not declared.
class IStream {
 public:
  virtual HRESULT32 QueryInterface(const void* iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Copies up to count bytes into buffer; *done (when not null) receives how many.
  virtual HRESULT32 Read(void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual HRESULT32 Write(const void* buffer, uint32_t count, uint32_t* done) = 0;
};

#pragma pack(push, 4)
// What the plug-in describes itself with; the host reads it through TFruityPlug::Info for as
// long as the object lives. Packed to 4 bytes on purpose: the name pointers sit unaligned.
struct TFruityPlugInfo {
  int32_t SDKVersion;
  char* LongName;
  char* ShortName;
  int32_t Flags;
  int32_t NumParams;
  int32_t DefPoly;
  int32_t NumOutCtrls;
  int32_t NumOutVoices;
  int32_t Reserved[30];
};
#pragma pack(pop)

static_assert(offsetof(TFruityPlugInfo, SDKVersion) == 0);
static_assert(offsetof(TFruityPlugInfo, LongName) == 4);
static_assert(offsetof(TFruityPlugInfo, ShortName) == 12);
static_assert(offsetof(TFruityPlugInfo, Flags) == 20);
static_assert(offsetof(TFruityPlugInfo, NumParams) == 24);
static_assert(offsetof(TFruityPlugInfo, DefPoly) == 28);
static_assert(offsetof(TFruityPlugInfo, Reserved) == 40);
static_assert(sizeof(TFruityPlugInfo) == 160);

// One set of a voice's levels.
struct VoiceLevels {
  float Pan;
  float Vol;
  float Pitch;  // cents
  float FCut;
  float FRes;
};

// The parameters the host gives a voice: where it starts and where it ends.
struct TVoiceParams {
  VoiceLevels InitLevels;
  VoiceLevels FinalLevels;
};

static_assert(offsetof(TVoiceParams, InitLevels.Vol) == 4);
static_assert(offsetof(TVoiceParams, InitLevels.Pitch) == 8);
static_assert(offsetof(TVoiceParams, FinalLevels) == 20);
static_assert(sizeof(TVoiceParams) == 40);

#pragma pack(push, 1)
// The host's answer to GetMixingTime.
struct TFPTime {
  double t;
  double t2;
};
#pragma pack(pop)

static_assert(sizeof(TFPTime) == 16);

// The host object. The plug-in calls slots 0, 1 and 9 and reads HostVersion; the other slots
// are declared only to keep the table's order and are never called.
class TFruityPlugHost {
 public:
  // Slot 0.
  virtual intptr_t Dispatcher(intptr_t sender, intptr_t id, intptr_t index, intptr_t value) = 0;
  // Slot 1: a parameter changed in the plug-in.
  virtual void OnParamChanged(intptr_t sender, int32_t index, int32_t value) = 0;
  virtual void OnHint(intptr_t sender, char* text) = 0;
  virtual void ComputeLRVol_Old() = 0;
  virtual void Voice_Release(intptr_t handle) = 0;
  virtual void Voice_Kill(intptr_t handle, BOOL32 kill) = 0;
  virtual int32_t Voice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) = 0;
  virtual void LockMix_Old() = 0;
  virtual void UnlockMix_Old() = 0;
  // Slot 9: a packed MIDI message, sent when playback reaches the current mix tick.
  virtual void MIDIOut_Delayed(intptr_t sender, intptr_t message) = 0;
  virtual void MIDIOut(intptr_t sender, intptr_t message) = 0;

  int32_t HostVersion;
  int32_t Flags;
  intptr_t AppHandle;
  void* WaveTables[10];
  float* TempBuffers[4];
  int32_t Reserved[30];

 protected:
  ~TFruityPlugHost() = default;
};

// The plug-in object: what CreatePlugInstance returns.
class TFruityPlug {
 public:
  // Slots 0 to 19, in the interface's order.
  virtual void DestroyObject() = 0;
  virtual intptr_t Dispatcher(intptr_t id, intptr_t index, intptr_t value) = 0;
  virtual void Idle_Public() = 0;
  virtual void SaveRestoreState(IStream* stream, BOOL32 save) = 0;
  virtual void GetName(int32_t section, int32_t index, int32_t value, char* name) = 0;
  virtual int32_t ProcessEvent(int32_t id, int32_t value, int32_t flags) = 0;
  virtual int32_t ProcessParam(int32_t index, int32_t value, int32_t recFlags) = 0;
  virtual void Eff_Render(float* source, float* destination, int32_t length) = 0;
  virtual void Gen_Render(float* destination, int32_t* length) = 0;
  virtual intptr_t TriggerVoice(TVoiceParams* params, intptr_t tag) = 0;
  virtual void Voice_Release(intptr_t handle) = 0;
  virtual void Voice_Kill(intptr_t handle) = 0;
  virtual int32_t Voice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) = 0;
  virtual int32_t Voice_Render(intptr_t handle, float* destination, int32_t* length) = 0;
  virtual void NewTick() = 0;
  virtual void MIDITick() = 0;
  virtual void MIDIIn(int32_t* message) = 0;
  virtual void MsgIn(intptr_t message) = 0;
  virtual int32_t OutputVoice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) = 0;
  virtual void OutputVoice_Kill(intptr_t handle) = 0;
  // After the interface's slots: the host never calls it.
  virtual ~TFruityPlug() = default;

  intptr_t HostTag = 0;
  TFruityPlugInfo* Info = nullptr;
  intptr_t EditorHandle = 0;  // the editor's window while it is open, else 0
  BOOL32 MonoRender = 0;
  int32_t Reserved[32] = {};
};

// The host reads these fields directly. offsetof on a class with virtual functions is
// conditionally supported; g++ gives the real offsets and warns only that it may not elsewhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TFruityPlugHost, HostVersion) == 8);
static_assert(offsetof(TFruityPlugHost, Flags) == 12);
static_assert(offsetof(TFruityPlugHost, AppHandle) == 16);
static_assert(offsetof(TFruityPlugHost, WaveTables) == 24);
static_assert(offsetof(TFruityPlugHost, TempBuffers) == 104);
static_assert(offsetof(TFruityPlugHost, Reserved) == 136);
static_assert(sizeof(TFruityPlugHost) == 256);
static_assert(offsetof(TFruityPlug, HostTag) == 8);
static_assert(offsetof(TFruityPlug, Info) == 16);
static_assert(offsetof(TFruityPlug, EditorHandle) == 24);
static_assert(offsetof(TFruityPlug, MonoRender) == 32);
static_assert(offsetof(TFruityPlug, Reserved) == 36);
static_assert(sizeof(TFruityPlug) == 168);
#pragma GCC diagnostic pop

// The current interface version, stored in TFruityPlugInfo::SDKVersion.
constexpr int32_t CurrentSDKVersion = 1;

// Each group of numbers sits in a struct of its own, so that the names read as the interface
// writes them (PlugFlag::NewVoiceParams) and still convert to integers.

// TFruityPlugInfo::Flags.
struct PlugFlag {
  enum : int32_t {
    Generator = 0x1,
    GetNoteInput = 0x10,
    WantNewTick = 0x20,
    NoProcess = 0x40,
    NoWindow = 0x400,
    MIDIOut = 0x4000,
    NewVoiceParams = 0x200000,  // required of every plug-in
    CantSmartDisable = 0x800000,
  };
};

// IDs of TFruityPlug::Dispatcher.
struct PlugDispatch {
  enum : intptr_t {
    ShowEditor = 0,  // Value: the parent window, 0 to hide
    ProcessMode = 1,
    Flush = 2,
    SetBlockSize = 3,   // Value
    SetSampleRate = 4,  // Value, in Hz
    WindowMinMax = 5,   // Index: four int32 (left, top, right, bottom); Value: two int32 (snap)
    SetPreset = 9,      // Index
    SetEnabled = 11,    // Value
    SetPlaying = 12,    // Value
    SongPosChanged = 13,
    SetSamplesPerTick = 20,  // Value: the bits of a float
    GetParamInfo = 26,       // Index
    GetStateSizeEstimate = 49,
    UseIncreasedMIDIResolution = 50,
    ConvertStringToValue = 51,
    GetParamType = 52,
  };
};

// Bits of the GetParamInfo answer.
struct ParamInfo {
  enum : intptr_t { CantInterpolate = 1, Float = 2, Centered = 4 };
};

// IDs of TFruityPlugHost::Dispatcher.
struct HostDispatch {
  enum : intptr_t {
    EditorResized = 2,
    ActivateMIDI = 4,
    WantMIDIInput = 5,   // Value: 1 on
    SetNumPresets = 9,   // Value
    WantIdle = 13,       // Value: 0 off, 1 while the editor shows, 2 always
    SetLatency = 30,     // Value: samples
    GetMixingTime = 36,  // Index: time format; Value: a TFPTime to fill
  };
};

// GetMixingTime formats (the low byte of Index) and the flag that counts from the song start.
struct MixingTime {
  enum : int32_t {
    Beats = 0,
    AbsoluteMS = 1,
    RunningMS = 2,
    RestartMS = 3,
    Ticks = 4,
    FormatMask = 0xFF,
    RelativeToSongStart = int32_t(0x80000000u),
  };
};

// recFlags of TFruityPlug::ProcessParam.
struct ParamFlag {
  enum : int32_t {
    UpdateValue = 1,
    GetValue = 2,
    ShowHint = 4,
    UpdateControl = 16,
    FromMIDI = 32,  // the value is a controller position, to be translated and returned
    NoLink = 1024,
    InternalCtrl = 2048,
  };
};

// The full range of a FromMIDI value from hosts that know the increased resolution; older ones
// send 0 .. 65536.
constexpr int32_t FromMIDI_Max = 1 << 30;

// IDs of TFruityPlug::ProcessEvent.
struct EventID {
  enum : int32_t {
    Tempo = 0,  // Value: the bits of a float, beats per minute; Flags: samples per tick
    MaxPoly = 1,
    MIDIPan = 2,
    MIDIVol = 3,
    MIDIPitch = 4,
  };
};

// Sections of TFruityPlug::GetName; Name holds kNameBufferSize bytes.
struct NameSection {
  enum : int32_t { Param = 0, ParamValue = 1, Semitone = 2, Preset = 6 };
};
constexpr size_t kNameBufferSize = 256;

// A packed MIDI message: status in bits 0-7, the data bytes in 8-15 and 16-23, the port in
// 24-31; all bits set is a swallowed message.
constexpr uint32_t MIDIMsg_Null = 0xFFFFFFFFu;

}  // namespace zorbel::flp
