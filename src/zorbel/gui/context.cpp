/*
 * Answers element requests by forwarding them to the root: sizes, resizing through the plugin
 * client and the window, screenshots, the thread pool and element lookup. It also keeps a fixed
 * array of user pointer slots. The logical and physical sizes both report the window size.
 */
#include "zorbel/gui/context.h"

#include <cmath>
#include <cstring>

#include "zorbel/client/client.h"
#include "zorbel/core/check.h"
#include "zorbel/gui/element.h"
#include "zorbel/window/window.h"

namespace zorbel {

namespace {

// A size converted between window and user pixels at a scale, as trunc(value * scale + 0.5) in
// single precision, saturated to the int range (at the scale of 1, a non-negative size is
// unchanged).
int scaleSize(int value, float scale) {
  const float v = std::trunc(float(value) * scale + 0.5f);
  // The negated test also sends a NaN product here, such as 0 times an infinite scale.
  if (!(v > -2147483648.0f)) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return int(v);
}

}  // namespace

UIContext::UIContext(IUIRoot* uiRoot) : root(uiRoot) {}

UIContext::~UIContext() = default;

UISize UIContext::getDefaultUISizeInPixels() {
  const SizeConstraints& constraints = root->rootSizeConstraints();
  return UISize{constraints.defaultWidth, constraints.defaultHeight};
}

UISize UIContext::getUISizeInPixelsUser() { return root->rootLayoutSize(); }
UISize UIContext::getUISizeInPixelsLogical() { return root->rootWindowSize(); }
UISize UIContext::getUISizeInPixelsPhysical() { return root->rootWindowSize(); }

bool UIContext::requestUIResize(int width, int height) {
  // A request for the current size succeeds without asking the client or the window.
  if (root->rootWindowSize() == UISize{width, height}) return true;
  IClient* client = root->rootClient();
  // The format only matters when there is a client; without one the window is asked directly.
  const PluginFormat format = client != nullptr ? client->getPluginFormat() : PluginFormat::LV2;
  // A VST3 host that agrees resizes the window itself.
  if (client != nullptr && client->requestResize(width, height) && format == PluginFormat::VST3) return true;
  IWindow* window = root->rootWindow();
  // When the client refused, or the format is not VST3, the window resizes itself; no window or a
  // refusal gives false.
  if (window == nullptr || !window->requestResize(width, height, false)) return false;
  // After the window resized, FL Studio is told, and its answer is the result.
  if (client != nullptr && format == PluginFormat::FLStudio) return client->notifyResized();
  return true;
}

void UIContext::requestUIScreenshot() { root->rootRequestScreenshot(); }

void UIContext::getUINearestValidSize(int* width, int* height) {
  const float scale = getUserScale();
  // Constraints apply in user pixels. At scale 2, width 801 becomes 401 and comes back as 802, so
  // the result need not equal the input.
  int w = scaleSize(*width, 1.0f / scale), h = scaleSize(*height, 1.0f / scale);
  root->rootSizeConstraints().getNearestValidSize(&w, &h);
  *width = scaleSize(w, scale);
  *height = scaleSize(h, scale);
}

bool UIContext::isUIResizable() { return root->rootSizeConstraints().isResizable(); }

ThreadPool* UIContext::globalThreadPool() { return root != nullptr ? root->rootThreadPool() : nullptr; }

void UIContext::setUserPointer(int index, void* pointer) {
  ZB_ASSERT(index >= 0 && index < numUserPointers);
  // Release builds ignore an out-of-range index.
  if (index < 0 || index >= numUserPointers) return;
  userPointers[index] = pointer;
}

void* UIContext::getUserPointer(int index) {
  ZB_ASSERT(index >= 0 && index < numUserPointers);
  if (index < 0 || index >= numUserPointers) return nullptr;
  return userPointers[index];
}

UIElement* UIContext::getRootElement() { return root != nullptr ? root->rootElement() : nullptr; }

UIElement* UIContext::getElementById(const char* id) {
  UIElement* rootElement = getRootElement();
  if (id == nullptr || rootElement == nullptr) return nullptr;
  // The id "__ROOT__" names the root itself, before any tree search.
  if (std::strcmp(id, "__ROOT__") == 0) return rootElement;
  return rootElement->getElementById(id);
}

}  // namespace zorbel
