#include "zorbel/client/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/string.h"

namespace zorbel {

namespace {

// Texts from hosts and editors are read from a zero-terminated copy of at most 127 bytes.
constexpr size_t kMaxParsedText = 128;

bool copyTextForParsing(std::string_view text, char (&buffer)[kMaxParsedText]) {
  if (text.size() >= kMaxParsedText) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

// [0, 1]; NaN (a log mapping of a plain value at or below 0, say) reads as 0.
double clamp01(double x) { return x >= 0.0 ? (x <= 1.0 ? x : 1.0) : 0.0; }

// The blanks the number-literal parser skips before a number (not vertical tab).
bool isParserBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The text after leading blanks and one sign, and whether the sign was a minus.
const char* skipBlanksAndSign(const char* text, bool* negative) {
  while (isParserBlank(*text)) ++text;
  *negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  return text;
}

// Whether the number-literal parser finds a number at the start of text: a digit right after
// the blanks and the sign ("0x" starts with one), or a point and a digit. It reads anything
// else as 0, which is no answer to a text without a number.
bool startsWithNumber(const char* text) {
  bool negative = false;
  const char* p = skipBlanksAndSign(text, &negative);
  return isDigit(p[0]) || (p[0] == '.' && isDigit(p[1]));
}

// Whether text starts with word, in any case; *rest is the text after it.
bool startsWithWord(const char* text, std::string_view word, const char** rest) {
  for (char w : word) {
    if (lowerASCII(*text) != lowerASCII(w)) return false;
    ++text;
  }
  *rest = text;
  return true;
}

// Whether nothing but blanks, or the unit and blanks, follows a word the text was read from.
bool onlyUnitFollows(const char* rest, std::string_view unit) {
  while (isParserBlank(*rest)) ++rest;
  const char* afterUnit = rest;
  if (!unit.empty() && startsWithWord(rest, unit, &afterUnit)) rest = afterUnit;
  while (isParserBlank(*rest)) ++rest;
  return *rest == 0;
}

// An infinite value as printf writes it ("inf", "-inf" for a gain at silence; "infinity" too),
// with or without the unit after it. NaN is no value a parameter shows and stays unread.
bool readInfinity(const char* text, std::string_view unit, double* value) {
  bool negative = false;
  const char* p = skipBlanksAndSign(text, &negative);
  const char* rest = nullptr;
  if (!startsWithWord(p, "infinity", &rest) && !startsWithWord(p, "inf", &rest)) return false;
  if (!onlyUnitFollows(rest, unit)) return false;
  *value = negative ? -INFINITY : INFINITY;
  return true;
}

// Whether a formatted number is a minus sign before nothing but zeros ("-0.0", "-0"): a
// negative value that rounds to zero. "-inf" is not one.
bool isMinusZero(const char* text) {
  while (*text == ' ') ++text;  // the field width pads on the left
  if (*text != '-' || !isDigit(text[1])) return false;
  for (++text; *text != 0; ++text) {
    if (*text != '0' && *text != '.') return false;
  }
  return true;
}

// The calling thread's open reader scopes, innermost first: a listener that removes a listener
// from inside a notification must not wait for its own thread.
thread_local const void* tlsInnermostReader = nullptr;

}  // namespace

bool textIsWord(std::string_view text, std::string_view word) {
  while (!text.empty() && isParserBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isParserBlank(text.back())) text.remove_suffix(1);
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lowerASCII(text[i]) != lowerASCII(word[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// ListenerList

// Most parameters have one to three listeners (a widget, the hint line, a format client).
constexpr size_t kInitialListenerCapacity = 4;

ListenerList::ListenerList() {
  writeLock.lazyThreadSafeInitialization();
  current.store(allocateBlock(kInitialListenerCapacity), std::memory_order_release);
}

ListenerList::~ListenerList() {
  Block* block = current.load(std::memory_order_acquire);
  while (block != nullptr) {
    Block* older = block->retired;
    freeBytes(block);
    block = older;
  }
}

ListenerList::Block* ListenerList::allocateBlock(size_t capacity) {
  size_t bytes = sizeof(Block) + checkedArrayBytes(capacity, sizeof(std::atomic<IParameterListener*>));
  Block* block = static_cast<Block*>(allocateBytes(bytes));
  block->capacity = capacity;
  block->retired = nullptr;
  std::atomic<IParameterListener*>* items = block->items();
  for (size_t i = 0; i < capacity; ++i) ::new (&items[i]) std::atomic<IParameterListener*>(nullptr);
  return block;
}

void ListenerList::add(IParameterListener* listener) {
  ScopedLock lock(writeLock);
  size_t n = length.load(std::memory_order_relaxed);
  Block* block = current.load(std::memory_order_relaxed);
  if (n + 1 > block->capacity) {
    // Copy and publish; readers still walking the old array keep using it until the list dies.
    Block* grown = allocateBlock(vecGrownCapacity(n + 1, sizeof(IParameterListener*)));
    for (size_t i = 0; i < n; ++i)
      grown->items()[i].store(block->items()[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    grown->retired = block;
    current.store(grown, std::memory_order_release);
    block = grown;
  }
  block->items()[n].store(listener, std::memory_order_release);
  // A reader that sees the new length also sees the new array and the new entry.
  length.store(n + 1, std::memory_order_release);
}

void ListenerList::remove(IParameterListener* listener) {
  {
    ScopedLock lock(writeLock);
    size_t n = length.load(std::memory_order_relaxed);
    Block* block = current.load(std::memory_order_relaxed);
    std::atomic<IParameterListener*>* items = block->items();
    size_t found = n;
    for (size_t i = 0; i < n; ++i) {
      if (items[i].load(std::memory_order_relaxed) == listener) {
        found = i;
        break;
      }
    }
    if (found == n) return;
    // The last entry takes the place of the removed one; a reader that still uses the old length
    // finds null in the freed slot and skips it.
    // Sequentially consistent, like the reader's count and loads: either a reader's increment
    // is seen by waitForReaders or that reader sees the list without the removed entry.
    items[found].store(items[n - 1].load(std::memory_order_relaxed));
    length.store(n - 1);
    items[n - 1].store(nullptr);
  }
  waitForReaders();
}

void ListenerList::waitForReaders() {
  // Readers of this list on this very thread (a listener removing itself) are below us on the
  // stack and cannot finish first.
  int32_t own = 0;
  for (auto* scope = static_cast<const ReaderScope*>(tlsInnermostReader); scope != nullptr; scope = scope->outer)
    if (&scope->list == this) ++own;
  while (activeReaders.load() > own) std::this_thread::yield();
}

int ListenerList::count() const { return static_cast<int>(length.load(std::memory_order_acquire)); }

ListenerList::ReaderScope::ReaderScope(ListenerList& l)
    : list(l), outer(static_cast<const ReaderScope*>(tlsInnermostReader)) {
  list.activeReaders.fetch_add(1);
  tlsInnermostReader = this;
}

ListenerList::ReaderScope::~ReaderScope() {
  tlsInnermostReader = outer;
  list.activeReaders.fetch_sub(1);
}

// ---------------------------------------------------------------------------------------------
// Parameter

Parameter::Parameter(int index, std::string_view name, std::string_view label)
    : indexValue(index), nameText(name), labelText(label) {
  valueMutex.lazyThreadSafeInitialization();
}

Parameter::~Parameter() = default;

void Parameter::addListener(IParameterListener* listener) { listeners.add(listener); }

void Parameter::removeListener(IParameterListener* listener) { listeners.remove(listener); }

void Parameter::setFromHost(double normalized) {
  if (std::isnan(normalized)) return;
  if (editCount.load(std::memory_order_acquire) > 0) return;
  setNormalized(clamp01(normalized));
  notifyChanged();
}

void Parameter::notifyChanged() {
  listeners.forEach([this](IParameterListener* l) { l->onParameterChanged(this); });
}

void Parameter::publishGUIChange(double normalized) {
  if (owner != nullptr && owner->hostCommand != nullptr)
    owner->hostCommand->paramAutomate(indexValue, static_cast<float>(normalized));
  notifyChanged();
}

void Parameter::beginParamEdit() {
  editCount.fetch_add(1, std::memory_order_acq_rel);
  if (owner != nullptr && owner->hostCommand != nullptr) owner->hostCommand->beginParamEdit(indexValue);
  listeners.forEach([this](IParameterListener* l) { l->onBeginParameterEdit(this); });
}

void Parameter::endParamEdit() {
  if (owner != nullptr && owner->hostCommand != nullptr) owner->hostCommand->endParamEdit(indexValue);
  listeners.forEach([this](IParameterListener* l) { l->onEndParameterEdit(this); });
  editCount.fetch_sub(1, std::memory_order_acq_rel);
}

void Parameter::beginParamHover() {
  listeners.forEach([this](IParameterListener* l) { l->onBeginParameterHover(this); });
}

void Parameter::endParamHover() {
  listeners.forEach([this](IParameterListener* l) { l->onEndParameterHover(this); });
}

// ---------------------------------------------------------------------------------------------
// EditGesture

bool EditGesture::begin(Parameter* parameter) {
  if (openOn == nullptr && parameter != nullptr) {
    openOn = parameter;
    parameter->beginParamEdit();
  }
  return openOn == parameter && parameter != nullptr;
}

void EditGesture::end() {
  Parameter* open = openOn;
  if (open == nullptr) return;
  // Closed before the parameter hears of it: a listener that ends the gesture again finds it
  // closed.
  openOn = nullptr;
  open->endParamEdit();
}

// ---------------------------------------------------------------------------------------------
// BoolParameter

BoolParameter::BoolParameter(int index, std::string_view name, bool defaultV)
    : Parameter(index, name, {}), value(defaultV), defaultValue(defaultV) {}

double BoolParameter::getNormalized() {
  ScopedLock lock(valueMutex);
  return value.load() ? 1.0 : 0.0;
}

double BoolParameter::getNormalizedDefault() { return defaultValue ? 1.0 : 0.0; }

void BoolParameter::stringFromNormalizedValue(double normalized, char* buffer, size_t size) {
  std::snprintf(buffer, size, "%s", normalized >= 0.5 ? "yes" : "no");
}

bool BoolParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  *normalized = NAN;
  if (text == "yes") {
    *normalized = 1.0;
    return true;
  }
  if (text == "no") {
    *normalized = 0.0;
    return true;
  }
  return false;
}

void BoolParameter::setNormalized(double normalized) {
  ScopedLock lock(valueMutex);
  value.exchange(normalized >= 0.5);
}

void BoolParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  std::snprintf(buffer, size, "%s", value.load() ? "yes" : "no");
}

void BoolParameter::toggleFromGUI() {
  // Read and store under one hold of the mutex: a host change landing between a separate read
  // and store would be lost, or flipped back.
  double n;
  {
    ScopedLock lock(valueMutex);
    value.exchange(!value.load());
    n = getNormalized();
  }
  publishGUIChange(n);
}

void BoolParameter::setFromGUIBool(bool newValue) {
  double n;
  {
    ScopedLock lock(valueMutex);
    value.exchange(newValue);
    n = getNormalized();
  }
  publishGUIChange(n);
}

// ---------------------------------------------------------------------------------------------
// IntegerParameter

IntegerParameter::IntegerParameter(int index, std::string_view name, std::string_view label, int minV, int maxV,
                                   int defaultV)
    : Parameter(index, name, label), value(defaultV), minValue(minV), maxValue(maxV), defaultValue(defaultV) {}

int IntegerParameter::fromNormalized(double normalized) const {
  if (std::isnan(normalized)) return minValue;
  double v = double(minValue) + (double(maxValue) - double(minValue)) * normalized;
  v = v < 0 ? v - 0.5 : v + 0.5;  // rounded half away from zero by truncation below
  v = std::clamp(std::trunc(v), double(minValue), double(maxValue));
  return static_cast<int>(v);
}

double IntegerParameter::toNormalized(int plain) const {
  if (maxValue == minValue) return 0.0;
  return clamp01((double(plain) - double(minValue)) / (double(maxValue) - double(minValue)));
}

double IntegerParameter::getNormalized() {
  ScopedLock lock(valueMutex);
  return toNormalized(value.load());
}

double IntegerParameter::getNormalizedDefault() { return toNormalized(defaultValue); }

void IntegerParameter::stringFromNormalizedValue(double normalized, char* buffer, size_t size) {
  std::snprintf(buffer, size, "%d", fromNormalized(normalized));
}

bool IntegerParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  *normalized = NAN;
  char copy[kMaxParsedText];
  if (!copyTextForParsing(text, copy)) return false;
  // Leading blanks, one sign, "0x" for hexadecimal digits; the parser limits the result to the
  // 32-bit range. A text without a number is refused rather than read as 0.
  if (!startsWithNumber(copy)) return false;
  double v = stb__clex_parse_number_literal(copy, nullptr, nullptr, false);
  int i = static_cast<int>(std::trunc(v));
  *normalized = toNormalized(i);
  return true;
}

void IntegerParameter::setNormalized(double normalized) {
  ScopedLock lock(valueMutex);
  value.exchange(fromNormalized(normalized));
}

void IntegerParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  std::snprintf(buffer, size, "%d", value.load());
}

void IntegerParameter::setFromGUINormalized(double normalized) {
  if (std::isnan(normalized)) return;
  int v = fromNormalized(clamp01(normalized));
  setFromGUIInt(v);
}

void IntegerParameter::setFromGUIInt(int newValue) {
  double n;
  {
    ScopedLock lock(valueMutex);
    value.exchange(std::clamp(newValue, minValue, maxValue));
    n = getNormalized();
  }
  publishGUIChange(n);
}

// ---------------------------------------------------------------------------------------------
// EnumParameter

EnumParameter::EnumParameter(int index, std::string_view name, const std::string_view* values, int count,
                             int defaultV)
    : IntegerParameter(index, name, {}, 0, count - 1, defaultV), possibleValues(values) {}

void EnumParameter::stringFromNormalizedValue(double normalized, char* buffer, size_t size) {
  std::string_view entry = possibleValues[fromNormalized(normalized)];
  std::snprintf(buffer, size, "%.*s", static_cast<int>(entry.size()), entry.data());
}

bool EnumParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  *normalized = NAN;
  for (int i = 0; i <= maxValue; ++i) {
    if (possibleValues[i] == text) {
      *normalized = toNormalized(i);
      return true;
    }
  }
  return false;
}

void EnumParameter::toStringN(char* buffer, size_t size) {
  if (size == 0) return;
  ScopedLock lock(valueMutex);
  std::string_view entry = possibleValues[value.load()];
  size_t n = std::min(entry.size(), size - 1);
  std::memcpy(buffer, entry.data(), n);
  buffer[n] = 0;
}

// ---------------------------------------------------------------------------------------------
// FloatParameter family

FloatParameter::FloatParameter(int index, std::string_view name, std::string_view label, double minV, double maxV,
                               double defaultV)
    : Parameter(index, name, label), value(defaultV), minValue(minV), maxValue(maxV), defaultValue(defaultV) {}

double FloatParameter::getNormalized() {
  ScopedLock lock(valueMutex);
  return toNormalized(value.load());
}

double FloatParameter::getNormalizedDefault() { return toNormalized(defaultValue); }

void FloatParameter::formatPlain(double plain, char* buffer, size_t size) const {
  if (size == 0) return;
  std::snprintf(buffer, size, displayFormat, plain);
  // A gain a hair below unity and one a hair above must read the same: a minus sign before
  // nothing but zeros tells of a difference the text does not show. Zero's own text instead.
  if (isMinusZero(buffer)) std::snprintf(buffer, size, displayFormat, 0.0);
}

void FloatParameter::stringFromNormalizedValue(double normalized, char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  formatPlain(fromNormalized(normalized), buffer, size);
}

bool FloatParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  *normalized = NAN;
  char copy[kMaxParsedText];
  if (!copyTextForParsing(text, copy)) return false;
  double plain = 0.0;
  if (startsWithNumber(copy))
    plain = stb__clex_parse_number_literal(copy, nullptr, nullptr, true);
  else if (!readInfinity(copy, label(), &plain))
    return false;
  *normalized = toNormalized(plain);
  return true;
}

void FloatParameter::setNormalized(double normalized) {
  ScopedLock lock(valueMutex);
  value.exchange(fromNormalized(normalized));
}

void FloatParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  formatPlain(value.load(), buffer, size);
}

void FloatParameter::storePlain(double plain) {
  double n;
  {
    ScopedLock lock(valueMutex);
    value.exchange(std::clamp(plain, minValue, maxValue));
    n = getNormalized();
  }
  publishGUIChange(n);
}

void FloatParameter::setFromGUINormalized(double normalized) {
  if (std::isnan(normalized)) return;
  storePlain(fromNormalized(clamp01(normalized)));
}

void FloatParameter::setFromGUIFloat(double plain) {
  if (std::isnan(plain)) return;
  storePlain(plain);
}

void FloatParameter::setDecimalPrecision(int digits) {
  displayFormat[3] = static_cast<char>('0' + std::clamp(digits, 0, 9));
}

double LinearFloatParameter::toNormalized(double plain) {
  return clamp01((plain - minValue) / (maxValue - minValue));
}

double LinearFloatParameter::fromNormalized(double normalized) {
  return std::clamp(minValue + (maxValue - minValue) * normalized, minValue, maxValue);
}

double LogFloatParameter::toNormalized(double plain) {
  return clamp01(std::log(plain / minValue) / std::log(maxValue / minValue));
}

double LogFloatParameter::fromNormalized(double normalized) {
  // min · (max / min)^x as a base-2 power in extended precision.
  long double exponent = static_cast<long double>(normalized) * std::log2l(static_cast<long double>(maxValue / minValue));
  return static_cast<double>(minValue * std::exp2l(exponent));
}

// ln 10 / 20 and its inverse: dB to the exponent of e and back.
constexpr double kDBToExponent = 0.11512925464970228;
constexpr double kExponentToDB = 8.685889638065037;

GainParameter::GainParameter(int index, std::string_view name, double maxDB, double defaultDB, double shapeValue)
    : FloatParameter(index, name, "dB", -INFINITY, maxDB, defaultDB), shape(shapeValue) {
  setDecimalPrecision(1);
}

double GainParameter::toNormalized(double plain) {
  double ratio = std::exp(plain * kDBToExponent) / std::exp(maxValue * kDBToExponent);
  return clamp01(std::pow(ratio, 1.0 / shape));
}

double GainParameter::fromNormalized(double normalized) {
  return std::log(std::exp(maxValue * kDBToExponent) * std::pow(normalized, shape)) * kExponentToDB;
}

PowFloatParameter::PowFloatParameter(int index, std::string_view name, std::string_view label, double minV,
                                     double maxV, double defaultV, double shapeValue)
    : FloatParameter(index, name, label, minV, maxV, defaultV), shape(shapeValue) {}

double PowFloatParameter::toNormalized(double plain) {
  return std::pow(clamp01((plain - minValue) / (maxValue - minValue)), 1.0 / shape);
}

double PowFloatParameter::fromNormalized(double normalized) {
  return std::clamp(minValue + (maxValue - minValue) * std::pow(normalized, shape), minValue, maxValue);
}

// ---------------------------------------------------------------------------------------------

BoolParameter* asBoolParameter(Parameter* p) {
  return p != nullptr && p->isBool() ? static_cast<BoolParameter*>(p) : nullptr;
}
IntegerParameter* asIntegerParameter(Parameter* p) {
  return p != nullptr && p->isInteger() ? static_cast<IntegerParameter*>(p) : nullptr;
}
EnumParameter* asEnumParameter(Parameter* p) {
  return p != nullptr && p->isEnum() ? static_cast<EnumParameter*>(p) : nullptr;
}
FloatParameter* asFloatParameter(Parameter* p) {
  return p != nullptr && p->isFloat() ? static_cast<FloatParameter*>(p) : nullptr;
}

}  // namespace zorbel
