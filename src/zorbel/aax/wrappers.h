// zorbel.aax.wrappers: thin wrappers over the host's ACF interfaces, in the shape of the AAX
// programming model (AAX_VCollection ... AAX_VHostServices).
//
// Each wrapper holds the host's interface pointers (one reference each, released by its
// destructor) and forwards every call to the matching host method. A wrapper whose host object
// could not be had holds null, and its calls answer AAX_ERROR_NULL_OBJECT (or null) without
// calling anything: the plug-in's code never has to look for null host interfaces itself.
//
// The description wrappers own what they create: the collection its effect descriptors, an
// effect descriptor its component descriptors, a component descriptor its property maps; all
// are released with the collection.
//
// Threads: the description runs in ACFRegisterPlugin; controller, transport and view container
// are used on the threads the host calls the effect and editor objects on (the controller and
// transport also on the audio thread, from the render). No wrapper takes a lock.
#pragma once

#include <cstdint>

#include "zorbel/aax/abi.h"
#include "zorbel/core/vec.h"

namespace zorbel::aax {

// The interface `iid` of `object` with one reference, or null (also for a null object).
void* queryHostInterface(IACFUnknown* object, const acfIID& iid);
// A new host component of class `comp` as interface `iid`, made by the host's component factory
// (asked of `host`); null when the host has none to give.
void* createHostComponent(IACFUnknown* host, const acfCLSID& comp, const acfIID& iid);
// Release of one held reference; null is ignored.
void releaseHostInterface(IACFUnknown* object);

class AAX_VPropertyMap {
 public:
  explicit AAX_VPropertyMap(IACFUnknown* host);
  ~AAX_VPropertyMap();
  AAX_VPropertyMap(const AAX_VPropertyMap&) = delete;
  AAX_VPropertyMap& operator=(const AAX_VPropertyMap&) = delete;

  bool exists() const { return map != nullptr; }
  IACFUnknown* unknown() const { return map; }
  AAX_Result AddProperty(int32_t property, AAX_CPropertyValue value);

 private:
  AAX_IACFPropertyMap* map = nullptr;
};

class AAX_VComponentDescriptor {
 public:
  explicit AAX_VComponentDescriptor(IACFUnknown* host);
  ~AAX_VComponentDescriptor();
  AAX_VComponentDescriptor(const AAX_VComponentDescriptor&) = delete;
  AAX_VComponentDescriptor& operator=(const AAX_VComponentDescriptor&) = delete;

  bool exists() const { return descriptor != nullptr; }
  IACFUnknown* unknown() const { return descriptor; }
  AAX_Result AddAudioIn(AAX_CFieldIndex field);
  AAX_Result AddAudioOut(AAX_CFieldIndex field);
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex field);
  AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options);
  AAX_Result AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name, uint32_t channelMask);
  // With the property map (null passes null); no init or background procedure, no ID wanted.
  AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_VPropertyMap* properties);
  // A new property map owned by this descriptor; null when the host made none. may allocate
  AAX_VPropertyMap* NewPropertyMap();

 private:
  IACFUnknown* host;
  AAX_IACFComponentDescriptor* descriptor = nullptr;
  Vec<AAX_VPropertyMap*> propertyMaps;
};

class AAX_VEffectDescriptor {
 public:
  explicit AAX_VEffectDescriptor(IACFUnknown* host);
  ~AAX_VEffectDescriptor();
  AAX_VEffectDescriptor(const AAX_VEffectDescriptor&) = delete;
  AAX_VEffectDescriptor& operator=(const AAX_VEffectDescriptor&) = delete;

  bool exists() const { return descriptor != nullptr; }
  IACFUnknown* unknown() const { return descriptor; }
  AAX_Result AddComponent(AAX_VComponentDescriptor* component);
  AAX_Result AddName(const char* name);
  AAX_Result AddCategory(uint32_t category);
  AAX_Result AddProcPtr(void* proc, int32_t procID);
  // A new component descriptor owned by this one; null when the host made none. may allocate
  AAX_VComponentDescriptor* NewComponentDescriptor();

 private:
  IACFUnknown* host;
  AAX_IACFEffectDescriptor* descriptor = nullptr;
  Vec<AAX_VComponentDescriptor*> components;
};

class AAX_VCollection {
 public:
  // With a host: one reference on it, and the host's description collection made through its
  // component factory. With null: no collection. may allocate
  explicit AAX_VCollection(IACFUnknown* host);
  ~AAX_VCollection();
  AAX_VCollection(const AAX_VCollection&) = delete;
  AAX_VCollection& operator=(const AAX_VCollection&) = delete;

  // The host's collection object (null without one).
  IACFUnknown* unknown() const { return collection; }
  // A new effect descriptor owned by the collection; null when the host made none. may allocate
  AAX_VEffectDescriptor* NewDescriptor();
  AAX_Result AddEffect(const char* effectID, AAX_VEffectDescriptor* descriptor);
  AAX_Result SetManufacturerName(const char* name);
  AAX_Result AddPackageName(const char* name);
  AAX_Result SetPackageVersion(uint32_t version);

 private:
  IACFUnknown* host = nullptr;
  AAX_IACFCollection* collection = nullptr;
  Vec<AAX_VEffectDescriptor*> descriptors;
};

class AAX_VController {
 public:
  // The controller interface of the unknown the host gave at initialisation.
  explicit AAX_VController(IACFUnknown* controllerUnknown);
  ~AAX_VController();
  AAX_VController(const AAX_VController&) = delete;
  AAX_VController& operator=(const AAX_VController&) = delete;

  AAX_Result GetSampleRate(AAX_CSampleRate* rate);
  AAX_Result GetInputStemFormat(uint32_t* format);
  AAX_Result GetOutputStemFormat(uint32_t* format);
  AAX_Result SetSignalLatency(int32_t samples);

 private:
  AAX_IACFController* controller = nullptr;
};

class AAX_VAutomationDelegate {
 public:
  explicit AAX_VAutomationDelegate(IACFUnknown* controllerUnknown);
  ~AAX_VAutomationDelegate();
  AAX_VAutomationDelegate(const AAX_VAutomationDelegate&) = delete;
  AAX_VAutomationDelegate& operator=(const AAX_VAutomationDelegate&) = delete;

  AAX_Result RegisterParameter(AAX_CParamID id);
  AAX_Result UnregisterParameter(AAX_CParamID id);
  AAX_Result PostSetValueRequest(AAX_CParamID id, double value);
  AAX_Result PostTouchRequest(AAX_CParamID id);
  AAX_Result PostReleaseRequest(AAX_CParamID id);

 private:
  AAX_IACFAutomationDelegate* delegate = nullptr;
};

class AAX_VTransport {
 public:
  // Both transport interfaces of the unknown; the calls below use the first version's.
  explicit AAX_VTransport(IACFUnknown* controllerUnknown);
  ~AAX_VTransport();
  AAX_VTransport(const AAX_VTransport&) = delete;
  AAX_VTransport& operator=(const AAX_VTransport&) = delete;

  AAX_Result GetCurrentTempo(double* bpm);
  AAX_Result IsTransportPlaying(bool* isPlaying);
  AAX_Result GetCurrentNativeSampleLocation(int64_t* location);

 private:
  AAX_IACFTransport* transport = nullptr;
  AAX_IACFTransport* transportV2 = nullptr;
};

class AAX_VViewContainer {
 public:
  explicit AAX_VViewContainer(IACFUnknown* container);
  ~AAX_VViewContainer();
  AAX_VViewContainer(const AAX_VViewContainer&) = delete;
  AAX_VViewContainer& operator=(const AAX_VViewContainer&) = delete;

  // The native window the editor opens in; null without one.
  void* GetPtr();
  AAX_Result SetViewSize(AAX_Point& size);

 private:
  AAX_IACFViewContainer* container = nullptr;
};

class AAX_VHostServices {
 public:
  // The host's services object, made through the host's component factory.
  explicit AAX_VHostServices(IACFUnknown* host);
  ~AAX_VHostServices();
  AAX_VHostServices(const AAX_VHostServices&) = delete;
  AAX_VHostServices& operator=(const AAX_VHostServices&) = delete;

 private:
  AAX_IACFHostServices* services = nullptr;
};

}  // namespace zorbel::aax
