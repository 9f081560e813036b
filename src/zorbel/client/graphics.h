// zorbel.client.graphics: the editor as the client and the format clients see it.
//
// The plug-in's editor implements IGraphics; the client creates it on first request
// (Client::ensureGraphics) and keeps it until the client dies. The format clients call every
// operation on the host UI thread under their own editor lock; closeUI ends the window's threads
// before it returns, so nothing on them may wait for that lock.
#pragma once

#include <cstdint>

namespace zorbel {

class IClient;

// The window system asked for in IGraphics::openUI.
enum class GraphicsBackend : int32_t {
  Automatic = 0,  // let the editor choose
  Win32 = 1,      // a Win32 window handle
  Cocoa = 3,      // an NSView
  X11 = 4,        // an X11 window ID
};

class IGraphics {
 public:
  virtual ~IGraphics() = default;

  // Opens the editor inside parentInfo (the host's native parent); returns the native view.
  // [host UI thread] may allocate
  virtual void* openUI(void* parentInfo, void* controlInfo, IClient* client, GraphicsBackend backend) = 0;
  // Closes the window and joins its threads. [host UI thread]
  virtual void closeUI() = 0;
  // [host UI thread]
  virtual void getGUISize(int* width, int* height) = 0;
  // [host UI thread]
  virtual bool isResizeable() = 0;
  // The largest valid size not above the given one. [host UI thread]
  virtual void getMaxSmallerValidSize(int* inoutWidth, int* inoutHeight) = 0;
  // The valid size nearest to the given one. [host UI thread]
  virtual void getNearestValidSize(int* inoutWidth, int* inoutHeight) = 0;
  // The host resized the editor's window. [host UI thread]
  virtual bool nativeWindowResize(int newWidth, int newHeight) = 0;
};

}  // namespace zorbel
