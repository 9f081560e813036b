// zorbel.gui.profiler: IProfiler, the interface through which the editor's frame pipeline could
// record timing events, and NullProfiler, which records nothing.
//
// The UI context has a profiler slot and hands it to the compositor with every frame; in this
// program the slot stays null (no code creates a profiler), so callers test for null before
// recording. Every recording call returns the profiler, so events chain:
// p->category("frame").begin("composite") ... p->end().
#pragma once

#include "zorbel/client/binrange.h"

namespace zorbel {

class IProfiler {
 public:
  virtual ~IProfiler() = default;
  // The category of the events recorded after it.
  virtual IProfiler& category(const char* name) = 0;
  // An event without duration.
  virtual IProfiler& instant(const char* name) = 0;
  // Opens a span; end closes the span opened last.
  virtual IProfiler& begin(const char* name) = 0;
  virtual IProfiler& end() = 0;
  // What was recorded, serialised; valid until the next call on the profiler.
  virtual ByteView toBytes() = 0;
};

// Records nothing: every recording call returns the profiler itself and toBytes is empty.
// [any thread]
class NullProfiler final : public IProfiler {
 public:
  IProfiler& category(const char* name) override;
  IProfiler& instant(const char* name) override;
  IProfiler& begin(const char* name) override;
  IProfiler& end() override;
  ByteView toBytes() override;
};

}  // namespace zorbel
