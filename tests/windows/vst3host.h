// What vst3host's scenarios share (vst3host.cpp, and its view mode in vst3view_<platform>.cpp):
// entering and leaving the module, the host application, one plug-in instance and its stereo
// processing at 48 kHz.
#pragma once

#include <string>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "windows/hostsupport.h"

namespace zbhost {

constexpr int kMaxBlock = 512;

// The module entry a host calls after loading (InitDll on Windows, ModuleEntry on Linux), after
// checking that the other entry points are there too; and the exit.
bool enterModule(Module& module);
bool leaveModule(Module& module);

bool sameIID(const Steinberg::TUID a, const Steinberg::FUID& b);

// A host object that lives as long as the host and offers one interface (and FUnknown); its
// references are not counted.
template <class Interface>
class HostObject : public Interface {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
    if (sameIID(iid, Interface::iid) || sameIID(iid, Steinberg::FUnknown::iid)) {
      *obj = static_cast<Interface*>(this);
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class HostApplication : public HostObject<Steinberg::Vst::IHostApplication> {
 public:
  Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override {
    const char* text = "vst3host";
    size_t i = 0;
    for (; text[i] != 0; ++i) name[i] = Steinberg::char16(text[i]);
    name[i] = 0;
    return Steinberg::kResultOk;
  }
  Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNotImplemented;
  }
};

// One plug-in instance: its component and the faces the host uses.
struct Instance {
  Steinberg::Vst::IComponent* component = nullptr;
  Steinberg::Vst::IAudioProcessor* processor = nullptr;
  Steinberg::Vst::IEditController* controller = nullptr;

  void release() {
    if (controller != nullptr) CALL(controller->release());
    if (processor != nullptr) CALL(processor->release());
    if (component != nullptr) {
      CALL(component->terminate());
      CALL(component->release());
    }
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
  }
};

// Creates and initialises an instance of class cid; false (with a failure counted) when it fails.
bool createInstance(Steinberg::IPluginFactory* factory, const Steinberg::TUID cid, HostApplication* host,
                    Instance& out);

// Stereo in and out at 48 kHz in blocks of at most kMaxBlock: buses, set-up, activation and the
// processing state, each entry called as CALL does (on the calling thread).
void startProcessing(Instance& plug);
void stopProcessing(Instance& plug);
// One block of planar stereo at the project position, transport playing at 120 BPM, with the
// host's parameter changes when given; the plug-in's answer. Called on the audio thread as it
// is, without CALL's checks.
Steinberg::tresult processBlock(Instance& plug, float** in, float** out, int frames, Steinberg::int64 position,
                                Steinberg::Vst::IParameterChanges* changes = nullptr);

// vst3host view MODULE [SECONDS] [OPTIONS] (vst3view_<platform>.cpp), given the arguments after
// MODULE; the exit status.
int runView(const char* modulePath, const std::vector<std::string>& arguments);

}  // namespace zbhost
