// zorbel.gui.context: UIContext, the state one editor's element tree shares.
//
// The editor root creates and owns one context and sets itself as its root. The context holds
// the interaction state (focused, dragged and hovered element, changed only by the dispatch
// routines of UIElement and by the root), the two dirty lists the elements mark, a shared image
// resizer, the sort scratch of the hit-testing order and sixteen user-pointer slots (slot 0:
// the script bridge's object). Widgets and the script bridge see it as IUIContext.
//
// Threads: the dirty lists may be used from [any thread] (each locks itself; no code holds both
// locks at once); requestUIScreenshot is [any thread]; everything else is [window thread].
#pragma once

#include <cstdint>

#include "zorbel/core/vec.h"
#include "zorbel/graphics/resizer.h"
#include "zorbel/gui/boxlist.h"
#include "zorbel/gui/profiler.h"
#include "zorbel/gui/sizeconstraints.h"

namespace zorbel {

class IClient;
class IWindow;
class ThreadPool;
class UIElement;

// A size in pixels.
struct UISize {
  int32_t width = 0;
  int32_t height = 0;
};
inline bool operator==(UISize a, UISize b) { return a.width == b.width && a.height == b.height; }

// The context's face towards widgets and the script bridge. The scale is always 1: user,
// logical and physical pixels are the same.
class IUIContext {
 public:
  virtual ~IUIContext() = default;
  virtual float getUIScale() = 0;
  virtual float getUserScale() = 0;
  // The default (design) size of the root's size constraints.
  virtual UISize getDefaultUISizeInPixels() = 0;
  virtual int getDefaultUIWidth() = 0;
  virtual int getDefaultUIHeight() = 0;
  // The root's current layout size.
  virtual UISize getUISizeInPixelsUser() = 0;
  // The root's current window size (both give the same).
  virtual UISize getUISizeInPixelsLogical() = 0;
  virtual UISize getUISizeInPixelsPhysical() = 0;
  // Asks the host, or else the window, for a new window size; true when granted. The root's
  // sizes change only when the window later reports the new size.
  virtual bool requestUIResize(int width, int height) = 0;
  // The next frame hands its images to the root's onScreenshot. [any thread]
  virtual void requestUIScreenshot() = 0;
  // Replaces the size by the nearest valid size of the root's size constraints.
  virtual void getUINearestValidSize(int* width, int* height) = 0;
  virtual bool isUIResizable() = 0;
  // Shared by the widgets on the window thread.
  virtual ImageResizer* globalImageResizer() = 0;
  // The editor's GUI pool; null in a context made without a root (a widget tested alone).
  virtual ThreadPool* globalThreadPool() = 0;
  virtual IProfiler* profiler() = 0;
  // Slots 0 to 15; outside them a write is ignored and a read gives null (debug builds end the
  // process: a programming error).
  virtual void setUserPointer(int index, void* pointer) = 0;
  virtual void* getUserPointer(int index) = 0;
  virtual UIElement* getRootElement() = 0;
  // Null for null; the root for "__ROOT__"; else the first element of a depth-first search from
  // the root whose id equals `id`, or null.
  virtual UIElement* getElementById(const char* id) = 0;
};

// What the context asks of the editor root, which implements it. [window thread] unless said
// otherwise.
class IUIRoot {
 public:
  virtual ~IUIRoot() = default;
  virtual UIElement* rootElement() = 0;
  virtual const SizeConstraints& rootSizeConstraints() = 0;
  virtual UISize rootLayoutSize() = 0;
  virtual UISize rootWindowSize() = 0;
  // Sets the screenshot flag atomically. [any thread]
  virtual void rootRequestScreenshot() = 0;
  virtual ThreadPool* rootThreadPool() = 0;
  // The client given to openUI and the open window; null while the editor is closed.
  virtual IClient* rootClient() = 0;
  virtual IWindow* rootWindow() = 0;
};

class UIContext : public IUIContext {
 public:
  static constexpr int numUserPointers = 16;

  // Empty interaction state, both lists with their mutexes, no user pointers. `root` may be set
  // later, before the first use of the operations that need it. may allocate
  explicit UIContext(IUIRoot* root);
  ~UIContext() override;
  UIContext(const UIContext&) = delete;
  UIContext& operator=(const UIContext&) = delete;

  float getUIScale() override { return 1.0f; }
  float getUserScale() override { return 1.0f; }
  UISize getDefaultUISizeInPixels() override;
  int getDefaultUIWidth() override { return getDefaultUISizeInPixels().width; }
  int getDefaultUIHeight() override { return getDefaultUISizeInPixels().height; }
  UISize getUISizeInPixelsUser() override;
  UISize getUISizeInPixelsLogical() override;
  UISize getUISizeInPixelsPhysical() override;
  // The current window size: true, asking nobody. Else the client (the host): a VST3 host that
  // accepts resizes the window itself, true. Else the window: a refusal (or no window) is false;
  // under FL Studio the answer is the client's notifyResized, otherwise true.
  bool requestUIResize(int width, int height) override;
  void requestUIScreenshot() override;
  void getUINearestValidSize(int* width, int* height) override;
  bool isUIResizable() override;
  ImageResizer* globalImageResizer() override { return &imageResizer; }
  ThreadPool* globalThreadPool() override;
  // The editor has no profiler: the slot stays null.
  IProfiler* profiler() override { return nullptr; }
  void setUserPointer(int index, void* pointer) override;
  void* getUserPointer(int index) override;
  UIElement* getRootElement() override;
  UIElement* getElementById(const char* id) override;

  UIElement* focused = nullptr;    // receives keys first
  UIElement* dragged = nullptr;    // being dragged
  UIElement* mouseOver = nullptr;  // hovered
  DirtyRectList dirtyListPBR;      // areas whose PBR layers (and all above) must be redrawn
  DirtyRectList dirtyListRaw;      // areas where only the raw layer must be redrawn
  IUIRoot* root;                   // the editor root; it owns the context
  ImageResizer imageResizer;
  Vec<UIElement*> sortScratch;  // scratch of the z-order sorts
  void* userPointers[numUserPointers] = {};
};

}  // namespace zorbel
