// zorbel.client.params: the automatable values of a plug-in.
//
// The host sees each parameter as a normalized number in [0, 1] plus a display text; the DSP
// reads the plain value (seconds, dB, an index) with one atomic load; the editor edits it inside
// begin/end gestures and is told of every change through listeners.
//
// Threads:
//  - `setFromHost` runs on whichever thread the host delivers changes on (the audio thread for
//    VST3 changes inside processing and for LV2 ports, the host's UI thread for controller calls).
//  - The GUI setters, gestures and hovers run on the editor's window thread.
//  - Every value write happens under the parameter's recursive `valueMutex` with an atomic
//    exchange, so the audio thread may read `value` with a plain atomic load and no lock.
//  - Listeners are told on the thread that made the change, outside `valueMutex`.
//  - The listener list is read without a lock; adding and removing are safe against a concurrent
//    reader (see ListenerList).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorbel/core/sync.h"

namespace zorbel {

class Client;
class Parameter;

class IParameterListener {
 public:
  virtual ~IParameterListener() = default;
  virtual void onParameterChanged(Parameter* parameter) = 0;
  virtual void onBeginParameterEdit(Parameter* parameter) = 0;
  virtual void onEndParameterEdit(Parameter* parameter) = 0;
  virtual void onBeginParameterHover(Parameter* parameter) = 0;
  virtual void onEndParameterHover(Parameter* parameter) = 0;
};

// The kind a parameter reports, so that widgets and format clients can tell the classes apart
// without run-time type information. Enum is a sub-kind of Integer.
enum class ParameterKind : int32_t { Bool = 0, Integer = 1, Enum = 2, Float = 3 };

// The listeners of one parameter.
//
// The list is iterated without a lock by whichever thread delivers a change (possibly the audio
// thread) while the editor adds or removes listeners on its own thread. Entries live in an array
// whose length is published with release/acquire; when the array must grow, a larger copy is
// published and the old array is retired (kept until the list dies), so a reader still walking
// it never touches freed memory. Readers are counted, and `remove` waits until no reader that
// could still see the removed listener is running, so a listener may be destroyed as soon as
// `remove` returns. Writers are serialised by their own lock; readers take none.
class ListenerList {
 public:
  ListenerList();
  ~ListenerList();
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // [any thread] may allocate. locks: the list's writer lock.
  void add(IParameterListener* listener);
  // Removes the first equal entry (the last entry takes its place); nothing when absent.
  // Waits for readers running on other threads, so the caller must not hold a lock that a
  // listener takes. [any thread] locks: the list's writer lock.
  void remove(IParameterListener* listener);

  int count() const;

  // Calls fn(listener) for every listener in list order. [any thread] no lock, no allocation.
  template <class Fn>
  void forEach(Fn&& fn) {
    ReaderScope scope(*this);
    size_t n = length.load();
    Block* block = current.load();
    for (size_t i = 0; i < n; ++i) {
      IParameterListener* listener = block->items()[i].load();
      if (listener != nullptr) fn(listener);
    }
  }

 private:
  // A header followed by `capacity` entries in the same allocation.
  struct Block {
    size_t capacity;
    Block* retired;  // the array this one replaced, freed with the list
    std::atomic<IParameterListener*>* items() { return reinterpret_cast<std::atomic<IParameterListener*>*>(this + 1); }
  };
  struct ReaderScope {
    explicit ReaderScope(ListenerList& list);
    ~ReaderScope();
    ListenerList& list;
    const ReaderScope* outer;
  };

  static Block* allocateBlock(size_t capacity);
  void waitForReaders();

  std::atomic<Block*> current{nullptr};
  std::atomic<size_t> length{0};
  std::atomic<int32_t> activeReaders{0};
  UncheckedMutex writeLock;
};

class Parameter {
 public:
  Parameter(int index, std::string_view name, std::string_view label);
  virtual ~Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  // [any thread] may allocate. See ListenerList for the thread rules.
  virtual void addListener(IParameterListener* listener);
  virtual void removeListener(IParameterListener* listener);

  virtual std::string_view name() const { return nameText; }
  virtual std::string_view label() const { return labelText; }
  virtual int index() const { return indexValue; }
  virtual bool isAutomatable() const { return automatable; }
  virtual Parameter* nonAutomatable() {
    automatable = false;
    return this;
  }

  // A normalized value from the host or a state chunk. NaN is ignored and other values are
  // clamped to [0, 1]. Dropped while an edit gesture is open, so a host change never overrides
  // a GUI edit in progress; else stored under valueMutex and the listeners are told on the
  // calling thread. The host is not told back. [any thread] locks: valueMutex
  virtual void setFromHost(double normalized);
  virtual double getForHost() { return getNormalized(); }
  virtual void toDisplayN(char* buffer, size_t size) { toStringN(buffer, size); }

  // Edit gestures: the edit counter, the host command's begin/end and the listeners.
  // [window thread]
  virtual void beginParamEdit();
  virtual void endParamEdit();
  virtual void beginParamHover();
  virtual void endParamHover();

  // locks: valueMutex
  virtual double getNormalized() = 0;
  virtual double getNormalizedDefault() = 0;
  // Zero-terminated text within size bytes (nothing written when size is 0). locks: valueMutex
  virtual void stringFromNormalizedValue(double normalized, char* buffer, size_t size) = 0;
  // The value a text stands for, as a host or a user types it: the parameter's own texts read
  // back to the values they show, and a text without a number in it (nor one of the
  // parameter's own words) is refused. Stores NaN into `normalized` first; the value is
  // meaningful only when true is returned.
  virtual bool normalizedValueFromString(std::string_view text, double* normalized) = 0;
  virtual bool isDiscrete() const = 0;
  // Stores only, tells nobody. locks: valueMutex
  virtual void setNormalized(double normalized) = 0;
  virtual void toStringN(char* buffer, size_t size) = 0;

  virtual ParameterKind kind() const = 0;

  bool isBool() const { return kind() == ParameterKind::Bool; }
  // Integer or its enumerated sub-kind.
  bool isInteger() const { return kind() == ParameterKind::Integer || kind() == ParameterKind::Enum; }
  bool isEnum() const { return kind() == ParameterKind::Enum; }
  bool isFloat() const { return kind() == ParameterKind::Float; }

  int32_t editCountForTest() const { return editCount.load(); }
  int listenerCount() const { return listeners.count(); }

  Client* owner = nullptr;  // set by the Client when it builds its parameters
  // Recursive; every writer and every reader of the text forms takes it. Widgets that read a
  // value "under the mutex" take it with ScopedLock.
  UncheckedMutex valueMutex;

 protected:
  void notifyChanged();
  // paramAutomate to the owner's host command, then onParameterChanged to every listener.
  void publishGUIChange(double normalized);

  int indexValue;
  std::string_view nameText;
  std::string_view labelText;
  bool automatable = true;
  ListenerList listeners;
  std::atomic<int32_t> editCount{0};
};

class BoolParameter : public Parameter {
 public:
  BoolParameter(int index, std::string_view name, bool defaultValue);

  double getNormalized() override;
  double getNormalizedDefault() override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) override;
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
  bool isDiscrete() const override { return true; }
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) override;
  ParameterKind kind() const override { return ParameterKind::Bool; }

  // GUI setters, called inside an edit gesture. Each stores under valueMutex, then tells the
  // host command paramAutomate and the listeners. toggleFromGUI reads and negates the value
  // under one hold of the mutex. [window thread] locks: valueMutex
  void toggleFromGUI();
  void setFromGUIBool(bool newValue);

  bool get() const { return value.load(std::memory_order_relaxed); }

  std::atomic<bool> value;  // [audio-thread] read with one atomic load
  bool defaultValue;
};

class IntegerParameter : public Parameter {
 public:
  IntegerParameter(int index, std::string_view name, std::string_view label, int minValue, int maxValue,
                   int defaultValue);

  double getNormalized() override;
  double getNormalizedDefault() override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) override;
  // An integer literal, decimal or "0x" hexadecimal (what follows it is ignored).
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
  bool isDiscrete() const override { return true; }
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) override;
  ParameterKind kind() const override { return ParameterKind::Integer; }

  // GUI setters, called inside an edit gesture. [window thread] locks: valueMutex
  void setFromGUINormalized(double normalized);
  void setFromGUIInt(int newValue);  // clamped to [minValue, maxValue]

  int get() const { return value.load(std::memory_order_relaxed); }
  // min + (max - min)·x rounded half away from zero, clamped to [min, max].
  int fromNormalized(double normalized) const;
  double toNormalized(int plain) const;

  std::atomic<int32_t> value;  // [audio-thread] read with one atomic load
  int32_t minValue;
  int32_t maxValue;
  int32_t defaultValue;
};

class EnumParameter : public IntegerParameter {
 public:
  // `values` must outlive the parameter (constant text); count ≥ 1.
  EnumParameter(int index, std::string_view name, const std::string_view* values, int count, int defaultValue);

  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) override;
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
  void toStringN(char* buffer, size_t size) override;
  ParameterKind kind() const override { return ParameterKind::Enum; }

  const std::string_view* possibleValues;
};

class FloatParameter : public Parameter {
 public:
  FloatParameter(int index, std::string_view name, std::string_view label, double minValue, double maxValue,
                 double defaultValue);

  double getNormalized() override;
  double getNormalizedDefault() override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) override;
  // A number literal (what follows it is ignored: "3 dB" reads 3), or an infinity as the text
  // shows it ("-inf", "-inf dB").
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
  bool isDiscrete() const override { return false; }
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) override;
  ParameterKind kind() const override { return ParameterKind::Float; }

  virtual double toNormalized(double plain) = 0;
  virtual double fromNormalized(double normalized) = 0;

  // GUI setters, called inside an edit gesture. [window thread] locks: valueMutex
  void setFromGUINormalized(double normalized);
  void setFromGUIFloat(double plain);  // clamped to [minValue, maxValue]

  // Digits after the decimal point of the display text, 0 to 9.
  void setDecimalPrecision(int digits);

  double get() const { return value.load(std::memory_order_relaxed); }

  // A plain value as displayFormat writes it, without a minus sign when it rounds to zero.
  // Zero-terminated within size bytes (nothing written when size is 0).
  void formatPlain(double plain, char* buffer, size_t size) const;

  std::atomic<double> value;  // plain value; [audio-thread] read with one atomic load
  double minValue;
  double maxValue;
  double defaultValue;
  char displayFormat[6] = {'%', '2', '.', '2', 'f', 0};  // the fourth byte is the digit of decimals

 protected:
  void storePlain(double plain);
};

// (v - min) / (max - min).
class LinearFloatParameter : public FloatParameter {
 public:
  using FloatParameter::FloatParameter;
  double toNormalized(double plain) override;
  double fromNormalized(double normalized) override;
};

// ln(v / min) / ln(max / min): equal ratios take equal travel (frequencies, times).
class LogFloatParameter : public FloatParameter {
 public:
  using FloatParameter::FloatParameter;
  double toNormalized(double plain) override;
  double fromNormalized(double normalized) override;
};

// A gain in dB whose normalized value is the linear amplitude relative to the maximum, raised to
// 1 / shape: normalized 0 is minus infinity dB, 1 is the maximum.
class GainParameter : public FloatParameter {
 public:
  GainParameter(int index, std::string_view name, double maxDB, double defaultDB, double shape);
  double toNormalized(double plain) override;
  double fromNormalized(double normalized) override;

  double shape;
};

// Linear position raised to 1 / shape, for finer control near the minimum when shape > 1.
class PowFloatParameter : public FloatParameter {
 public:
  PowFloatParameter(int index, std::string_view name, std::string_view label, double minValue, double maxValue,
                    double defaultValue, double shape);
  double toNormalized(double plain) override;
  double fromNormalized(double normalized) override;

  double shape;
};

// One edit gesture a widget holds on one parameter across several events (a press that starts a
// drag, the drag's end). begin opens it only while it is closed and end closes it only while it
// is open, so the gesture is opened and closed exactly once whatever order the events come in:
// a second press cannot open a second gesture on top of it, and a stray end cannot close a
// gesture of another widget or of another press. [window thread], or the [host UI thread] while
// the window is closed (closing ends the drag)
class EditGesture {
 public:
  EditGesture() = default;
  ~EditGesture() { end(); }
  EditGesture(const EditGesture&) = delete;
  EditGesture& operator=(const EditGesture&) = delete;

  // Opens the gesture on `parameter` (beginParamEdit) unless it is open already, on whatever
  // parameter; answers whether it is open on `parameter`.
  bool begin(Parameter* parameter);
  // Closes the gesture (endParamEdit) when it is open.
  void end();
  bool isOpen() const { return openOn != nullptr; }
  Parameter* parameter() const { return openOn; }

 private:
  Parameter* openOn = nullptr;
};

// Whether a typed text is `word` (ASCII letters in any case), with blanks around it at most: a
// word a parameter shows for a value of its own ("Off", say) reads back through this.
bool textIsWord(std::string_view text, std::string_view word);

// Kind-checked downcasts; null when the parameter is of another kind.
BoolParameter* asBoolParameter(Parameter* parameter);
IntegerParameter* asIntegerParameter(Parameter* parameter);  // also an EnumParameter
EnumParameter* asEnumParameter(Parameter* parameter);
FloatParameter* asFloatParameter(Parameter* parameter);

}  // namespace zorbel
