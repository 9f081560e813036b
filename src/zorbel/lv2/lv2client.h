// zorbel.lv2.lv2client: one LV2 plug-in instance.
//
// LV2Client owns the plug-in's Client and adapts the LV2 port model to it: one control port per
// parameter (port index = parameter index), the audio ports, a latency output and atom event
// ports carrying MIDI and transport. It is also the client's host command (edit gestures and
// automation go to the host through the UI's write function and ui:touch) and the UI handle: the
// UI reaches this same object through instance-access. The editor makes its gestures on its
// window's threads; they wait in hostCalls until the host's UI thread calls the UI's idle
// function (or closes the UI), and leave for the host from there.
//
// Ports, with N parameters, I inputs and O outputs:
//   0 .. N-1             control input of parameter i
//   N .. N+I-1           audio input j
//   N+I .. N+I+O-1       audio output j
//   N+I+O                latency (control output), only when O > 0
//   next                 atom sequence input (MIDI, time:Position)
//   next                 atom sequence output (MIDI), only when the plug-in sends MIDI
//
// Threads: instantiate, activate and the destructor on the host's instantiation thread;
// connect_port and run on its audio thread (no lock of this object); the UI operations on the
// host UI thread under uiMutex; the host-command operations queue their calls from any thread,
// and the host's write, touch and resize functions are called on its UI thread only (a debug
// build checks each call).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <cstdint>

#include "zorbel/client/blockadapter.h"
#include "zorbel/client/client.h"
#include "zorbel/client/hostcallqueue.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"

namespace zorbel {

class LV2Client : public IHostCommand {
 public:
  // Takes ownership of client and becomes its host command. descriptorIndex selects the legal
  // I/O of this instance. may allocate
  LV2Client(Client* client, int descriptorIndex);
  ~LV2Client() override;
  LV2Client(const LV2Client&) = delete;
  LV2Client& operator=(const LV2Client&) = delete;

  // Reads the options and the URID map, sizes the buffers (one chunk of the client's per channel,
  // whatever block length the host announces). Returns false, leaving the instance unusable, when
  // the host gives no urid:map (the manifest requires it). may allocate
  bool instantiate(double rate, const char* bundlePath, const LV2_Feature* const* features);
  // An index past the last port is host misuse: logged and ignored. [audio-thread]
  void connect_port(uint32_t port, void* data);
  // Resets (sizes and clears) the client for the rate, the announced block length and the
  // channels, here rather than in the first run. [host instantiation thread] may allocate
  void activate();
  // One block, of any length. A block whose chunks are longer than the client was sized for (the
  // host sent more than it announced) resets the client first, as does a run without activate.
  // [audio-thread] allocates only in such a reset
  void run(uint32_t n);

  // Takes the host's write function, ui:touch and ui:resize, then opens the editor in the host's
  // window (ui:parent) and hands its window back through widget. Without a widget pointer nothing
  // opens (true); a plug-in without an editor gives false, and the host runs it without a UI.
  // [host UI thread] locks: uiMutex. may allocate
  bool instantiateUI(const LV2UI_Descriptor* descriptor, const char* pluginURI, const char* bundlePath,
                     LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                     const LV2_Feature* const* features);
  // The host tells the UI a control port's value: when the UI opens, and whenever the host
  // changes one (its own controls, a preset, a session loaded while the transport stands and run
  // is not called). A plain float (format 0, 4 bytes) on a parameter's port sets that parameter
  // as a host change: the editor shows it and the host is not told back. Dropped while an
  // editor's gesture on that parameter is open or its end still waits for the host, so a host
  // echoing the editor's own values late never pulls a dragged control back, and while blocks
  // run (the host's idle calls saw one within their last kIdlesBeforeStopped): run applies the
  // ports then. Other ports and formats are ignored.
  // [host UI thread] locks: the host-call queue's, the parameter's
  void portEventUI(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer);
  // Closes the editor's window (its threads end there), then hands the host what the editor
  // queued and ends every gesture still open in the host; the editor stays. A resize asked for
  // by the closed window is not passed on. [host UI thread] locks: uiMutex
  void cleanupUI();
  // The host's idle call: hands the host the calls the editor queued since the last one, and
  // notes whether blocks ran since the previous one. [host UI thread]
  void idleUI();

  // Idle calls in a row that see no block run before the plug-in counts as stopped (a host that
  // holds its transport runs no block): about half a second of a host's idle calls, longer than
  // any block a host sends.
  static constexpr int kIdlesBeforeStopped = 16;

  // IHostCommand: each call is queued for the host's UI thread (nothing reaches the host before
  // the next idle call). requestResize is true when the host resizes UIs (ui:resize) and the
  // request was queued. [window thread] [host UI thread] locks: the queue's lock
  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  bool requestResize(int width, int height) override;
  bool notifyResized() override { return false; }
  DAW getDAW() override { return DAW(0); }
  PluginFormat getPluginFormat() override { return PluginFormat::LV2; }

  // Number of ports of this instance (also the first index connect_port rejects).
  int numPorts() const;

  Owned<Client> client;
  int32_t numInputs = 0;
  int32_t numOutputs = 0;
  int32_t maxFrames = 0;  // the largest block announced or seen
  bool needReset = true;
  int32_t numParams = 0;
  Vec<float*> paramPorts;
  Vec<float> paramValues;
  Vec<float*> inputPorts;
  Vec<float*> outputPorts;
  // The audio ports handed to the client in chunks of at most its maxFramesCached frames.
  BlockAdapter blocks;
  float* latencyPort = nullptr;
  const LV2_Atom_Sequence* eventsInPort = nullptr;
  LV2_Atom_Sequence* eventsOutPort = nullptr;
  float sampleRate = 0.0f;
  int32_t latency = 0;
  UncheckedMutex uiMutex;

  uint32_t uridAtomDouble = 0;
  uint32_t uridAtomFloat = 0;
  uint32_t uridAtomInt = 0;
  uint32_t uridAtomLong = 0;
  uint32_t uridAtomBlank = 0;
  uint32_t uridAtomObject = 0;
  uint32_t uridAtomSequence = 0;
  uint32_t uridAtomString = 0;
  uint32_t uridMidiEvent = 0;
  uint32_t uridTimePosition = 0;
  uint32_t uridTimeFrame = 0;
  uint32_t uridTimeBeatsPerMinute = 0;
  uint32_t uridTimeSpeed = 0;

  int32_t descriptorIndex = 0;
  LV2UI_Write_Function writeFunction = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch* hostTouch = nullptr;
  const LV2UI_Resize* hostResize = nullptr;
  TimeInfo timeInfo;
  HostCallQueue hostCalls;
  std::atomic<uint32_t> blocksRun{0};  // counted by run [audio-thread]
  uint32_t blocksAtLastIdle = 0;       // [host UI thread]
  int idlesWithoutBlocks = kIdlesBeforeStopped;

 private:
  // One queued call into the host. [host UI thread]
  void callHost(const HostCall& call, bool closing);
  void readInputEvents(int32_t frames);
  void readTimePosition(const uint8_t* body, uint32_t size);
  void writeOutputMidi();
};

}  // namespace zorbel
