#include "zorbel/lv2/lv2_init.h"

#include <lv2/instance-access/instance-access.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/lv2/lv2client.h"
#include "zorbel/lv2/ttl.h"

namespace zorbel {

namespace {

// Process-wide, never freed: hosts keep the descriptor pointers for as long as the library is
// loaded.
LV2_Descriptor* lv2Descriptors = nullptr;
uint32_t numLV2Descriptors = 0;
bool hasUI = false;
LV2UI_Descriptor lv2UIDescriptor = {};
// Two host threads may ask for the first time at once (a scanner and an instantiation).
std::once_flag tableOnce;

LV2Client* asInstance(LV2_Handle handle) { return static_cast<LV2Client*>(handle); }

int32_t descriptorIndexOf(const LV2_Descriptor* descriptor) {
  for (uint32_t i = 0; i < numLV2Descriptors; ++i)
    if (&lv2Descriptors[i] == descriptor) return int32_t(i);
  return -1;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
  FloatingPointGuard guard;
  int32_t index = descriptorIndexOf(descriptor);
  ZB_HOST_CHECK_RETURN(index >= 0, nullptr);
  LV2Client* instance = createObject<LV2Client>(createClientInstance(), index);
  if (!instance->instantiate(rate, bundlePath, features)) {
    destroyObject(instance);
    return nullptr;
  }
  return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  FloatingPointGuard guard;
  ZB_HOST_CHECK_RETURN(handle != nullptr);
  asInstance(handle)->connect_port(port, data);
}

void activate(LV2_Handle handle) {
  FloatingPointGuard guard;
  ZB_HOST_CHECK_RETURN(handle != nullptr);
  asInstance(handle)->activate();
}

void run(LV2_Handle handle, uint32_t sampleCount) {
  FloatingPointGuard guard;
  ZB_HOST_CHECK_RETURN(handle != nullptr);
  asInstance(handle)->run(sampleCount);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
  FloatingPointGuard guard;
  destroyObject(asInstance(handle));
}

// The plug-in offers no LV2 extension (no state interface, no worker): the host keeps the
// control-port values.
const void* extensionData(const char*) { return nullptr; }

int uiResize(LV2UI_Feature_Handle, int, int) {
  FloatingPointGuard guard;
  return 0;
}

// Host-driven sizes are accepted without acting on them: the editor resizes only on its own request.
const LV2UI_Resize lv2UIResize = {nullptr, uiResize};

LV2UI_Handle instantiateUI(const LV2UI_Descriptor* descriptor, const char* pluginURI, const char* bundlePath,
                           LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                           const LV2_Feature* const* features) {
  FloatingPointGuard guard;
  // The UI lives inside the plug-in instance: without instance-access there is nothing to show.
  // The manifest requires ui:idleInterface, but a host need not pass it to call the idle function
  // (some ask for it through extension_data after instantiating and call it from a timer). The
  // editor's calls into the host wait for an idle call or for the UI to close, in a bounded
  // queue, so a host that never calls idle still gets a working editor and hears its last values
  // when it closes the UI.
  LV2Client* instance = nullptr;
  if (features != nullptr) {
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
      if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0)
        instance = static_cast<LV2Client*>((*f)->data);
    }
  }
  if (instance == nullptr) return nullptr;
  if (!instance->instantiateUI(descriptor, pluginURI, bundlePath, writeFunction, controller, widget, features))
    return nullptr;
  return instance;
}

void cleanupUI(LV2UI_Handle handle) {
  FloatingPointGuard guard;
  if (handle != nullptr) static_cast<LV2Client*>(handle)->cleanupUI();
}

// The host's UI thread calls this often while the UI is open: the editor's calls into the host
// leave from here. 0: the UI stays open (it has no close button of its own).
int uiIdle(LV2UI_Handle handle) {
  FloatingPointGuard guard;
  if (handle != nullptr) static_cast<LV2Client*>(handle)->idleUI();
  return 0;
}

const LV2UI_Idle_Interface lv2UIIdle = {uiIdle};

void portEventUI(LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer) {
  FloatingPointGuard guard;
  if (handle != nullptr) static_cast<LV2Client*>(handle)->portEventUI(port, bufferSize, format, buffer);
}

const void* extensionDataUI(const char* uri) {
  if (uri == nullptr) return nullptr;
  if (std::strcmp(uri, LV2_UI__resize) == 0) return &lv2UIResize;
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &lv2UIIdle;
  return nullptr;
}

char* copyText(const char* text) {
  size_t n = std::strlen(text);
  char* copy = allocateArray<char>(n + 1);
  std::memcpy(copy, text, n + 1);
  return copy;
}

void buildAllLV2Descriptors() {
  Owned<Client> client(createClientInstance());
  const PluginInfo& info = client->pluginInfo;
  numLV2Descriptors = static_cast<uint32_t>(client->legalIOs.length);
  lv2Descriptors = allocateZeroedArray<LV2_Descriptor>(numLV2Descriptors);
  for (uint32_t i = 0; i < numLV2Descriptors; ++i) {
    char uri[256];
    sprintPluginURI_IO(uri, sizeof uri, info.pluginHomepage, info.pluginUniqueID, client->legalIOs[i]);
    LV2_Descriptor& d = lv2Descriptors[i];
    d.URI = copyText(uri);
    d.instantiate = instantiate;
    d.connect_port = connectPort;
    d.activate = activate;
    d.run = run;
    d.deactivate = deactivate;
    d.cleanup = cleanup;
    d.extension_data = extensionData;
  }
  hasUI = info.hasGUI;
  if (hasUI) {
    char uri[256];
    sprintUIURI(uri, sizeof uri, info.pluginHomepage, info.pluginUniqueID);
    lv2UIDescriptor.URI = copyText(uri);
    lv2UIDescriptor.instantiate = instantiateUI;
    lv2UIDescriptor.cleanup = cleanupUI;
    lv2UIDescriptor.port_event = portEventUI;
    lv2UIDescriptor.extension_data = extensionDataUI;
  }
}

void ensureDescriptors() {
  std::call_once(tableOnce, buildAllLV2Descriptors);
}

}  // namespace

const LV2_Descriptor* lv2DescriptorAt(uint32_t index) {
  FloatingPointGuard guard;
  ensureDescriptors();
  return index < numLV2Descriptors ? &lv2Descriptors[index] : nullptr;
}

const LV2UI_Descriptor* lv2UIDescriptorAt(uint32_t index) {
  FloatingPointGuard guard;
  ensureDescriptors();
  return index == 0 && hasUI ? &lv2UIDescriptor : nullptr;
}

}  // namespace zorbel
