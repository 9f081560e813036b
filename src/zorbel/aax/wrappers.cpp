/*
 * Wraps the host's AAX interfaces in owning objects. Each constructor obtains one host interface,
 * either by querying an object the host passed or by creating a component through the host's
 * component factory, and each destructor releases it. Forwarding methods return
 * AAX_ERROR_NULL_OBJECT instead of calling through when the interface was not obtained. The
 * collection, effect descriptors and component descriptors form a tree: each parent makes its
 * children with createObject, keeps them in a Vec and destroys them before releasing its own
 * interface.
 */
#include "zorbel/aax/wrappers.h"

#include "zorbel/core/alloc.h"

namespace zorbel::aax {

// Returns the interface with the reference the host's QueryInterface added, or null for a null
// object or a failed query; any pointer written on failure is ignored.
void* queryHostInterface(IACFUnknown* object, const acfIID& iid) {
  if (object == nullptr) return nullptr;
  void* out = nullptr;
  if (object->QueryInterface(&iid, &out) != ACF_OK) return nullptr;
  return out;
}

// Asks the host's component factory for comp under interface iid and releases the factory on
// either outcome. The result carries the reference CreateComponent gave it, or is null if the
// factory or the creation failed.
void* createHostComponent(IACFUnknown* host, const acfCLSID& comp, const acfIID& iid) {
  auto* factory = static_cast<IACFComponentFactory*>(queryHostInterface(host, IID_IACFComponentFactory));
  if (factory == nullptr) return nullptr;
  void* out = nullptr;
  if (factory->CreateComponent(&comp, nullptr, &iid, &out) != ACF_OK) out = nullptr;
  factory->Release();
  return out;
}

// Accepts null, so destructors can release interfaces that were never obtained.
void releaseHostInterface(IACFUnknown* object) {
  if (object != nullptr) object->Release();
}

namespace {

// Destroys each owned child, then frees the vector's storage.
template <class T>
void destroyAll(Vec<T*>& objects) {
  for (T* object : objects) destroyObject(object);
  objects.destroy();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

AAX_VPropertyMap::AAX_VPropertyMap(IACFUnknown* host)
    : map(static_cast<AAX_IACFPropertyMap*>(createHostComponent(host, AAXCompID_PropertyMap, IID_IAAXPropertyMapV1))) {}

AAX_VPropertyMap::~AAX_VPropertyMap() { releaseHostInterface(map); }

AAX_Result AAX_VPropertyMap::AddProperty(int32_t property, AAX_CPropertyValue value) {
  return map != nullptr ? map->AddProperty(property, value) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VComponentDescriptor::AAX_VComponentDescriptor(IACFUnknown* hostUnknown)
    : host(hostUnknown),
      descriptor(static_cast<AAX_IACFComponentDescriptor*>(
          createHostComponent(hostUnknown, AAXCompID_ComponentDescriptor, IID_IAAXComponentDescriptorV1))) {}

// Child property maps are destroyed before this descriptor's own host interface is released.
AAX_VComponentDescriptor::~AAX_VComponentDescriptor() {
  destroyAll(propertyMaps);
  releaseHostInterface(descriptor);
}

AAX_Result AAX_VComponentDescriptor::AddAudioIn(AAX_CFieldIndex field) {
  return descriptor != nullptr ? descriptor->AddAudioIn(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAudioOut(AAX_CFieldIndex field) {
  return descriptor != nullptr ? descriptor->AddAudioOut(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAudioBufferLength(AAX_CFieldIndex field) {
  return descriptor != nullptr ? descriptor->AddAudioBufferLength(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options) {
  return descriptor != nullptr ? descriptor->AddPrivateData(field, size, options) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name,
                                                 uint32_t channelMask) {
  return descriptor != nullptr ? descriptor->AddMIDINode(field, nodeType, name, channelMask) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddProcessProc_Native(AAX_CProcessProc proc, AAX_VPropertyMap* properties) {
  if (descriptor == nullptr) return AAX_ERROR_NULL_OBJECT;
  // A null properties pointer passes no property map; the three trailing arguments are always
  // null.
  return descriptor->AddProcessProc_Native(proc, properties != nullptr ? properties->unknown() : nullptr, nullptr,
                                           nullptr, nullptr);
}

// The map is made from the same host as this descriptor. If its host component could not be
// created, it is destroyed at once and null is returned. Otherwise it stays owned by this
// descriptor until the destructor.
AAX_VPropertyMap* AAX_VComponentDescriptor::NewPropertyMap() {
  auto* map = createObject<AAX_VPropertyMap>(host);
  if (!map->exists()) {
    destroyObject(map);
    return nullptr;
  }
  propertyMaps.append(map);
  return map;
}

// ---------------------------------------------------------------------------------------------

AAX_VEffectDescriptor::AAX_VEffectDescriptor(IACFUnknown* hostUnknown)
    : host(hostUnknown),
      descriptor(static_cast<AAX_IACFEffectDescriptor*>(
          createHostComponent(hostUnknown, AAXCompID_EffectDescriptor, IID_IAAXEffectDescriptorV1))) {}

AAX_VEffectDescriptor::~AAX_VEffectDescriptor() {
  destroyAll(components);
  releaseHostInterface(descriptor);
}

AAX_Result AAX_VEffectDescriptor::AddComponent(AAX_VComponentDescriptor* component) {
  if (descriptor == nullptr || component == nullptr) return AAX_ERROR_NULL_OBJECT;
  // The host receives the component's host object, while the wrapper stays owned by the effect
  // descriptor that made it.
  return descriptor->AddComponent(component->unknown());
}

AAX_Result AAX_VEffectDescriptor::AddName(const char* name) {
  return descriptor != nullptr ? descriptor->AddName(name) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VEffectDescriptor::AddCategory(uint32_t category) {
  return descriptor != nullptr ? descriptor->AddCategory(category) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VEffectDescriptor::AddProcPtr(void* proc, int32_t procID) {
  return descriptor != nullptr ? descriptor->AddProcPtr(proc, procID) : AAX_ERROR_NULL_OBJECT;
}

// Follows the NewPropertyMap pattern: null when the host component is missing, otherwise kept in
// components.
AAX_VComponentDescriptor* AAX_VEffectDescriptor::NewComponentDescriptor() {
  auto* component = createObject<AAX_VComponentDescriptor>(host);
  if (!component->exists()) {
    destroyObject(component);
    return nullptr;
  }
  components.append(component);
  return component;
}

// ---------------------------------------------------------------------------------------------

AAX_VCollection::AAX_VCollection(IACFUnknown* hostUnknown) : host(hostUnknown) {
  // With no host, nothing is created: AddEffect and the other collection calls fail with
  // AAX_ERROR_NULL_OBJECT, and NewDescriptor returns null.
  if (host == nullptr) return;
  // The collection holds its own reference on the host, dropped last in the destructor, so the
  // host outlives every descriptor made from it.
  host->AddRef();
  collection = static_cast<AAX_IACFCollection*>(createHostComponent(host, AAXCompID_Collection, IID_IAAXCollectionV1));
}

// Order matters: descriptors first, then the collection interface, then the host reference taken
// in the constructor.
AAX_VCollection::~AAX_VCollection() {
  destroyAll(descriptors);
  releaseHostInterface(collection);
  releaseHostInterface(host);
}

AAX_VEffectDescriptor* AAX_VCollection::NewDescriptor() {
  if (host == nullptr) return nullptr;
  auto* descriptor = createObject<AAX_VEffectDescriptor>(host);
  if (!descriptor->exists()) {
    destroyObject(descriptor);
    return nullptr;
  }
  descriptors.append(descriptor);
  return descriptor;
}

AAX_Result AAX_VCollection::AddEffect(const char* effectID, AAX_VEffectDescriptor* descriptor) {
  if (collection == nullptr || descriptor == nullptr) return AAX_ERROR_NULL_OBJECT;
  // The descriptor wrapper stays owned by this collection and is destroyed with it.
  return collection->AddEffect(effectID, descriptor->unknown());
}

AAX_Result AAX_VCollection::SetManufacturerName(const char* name) {
  return collection != nullptr ? collection->SetManufacturerName(name) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VCollection::AddPackageName(const char* name) {
  return collection != nullptr ? collection->AddPackageName(name) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VCollection::SetPackageVersion(uint32_t version) {
  return collection != nullptr ? collection->SetPackageVersion(version) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VController::AAX_VController(IACFUnknown* controllerUnknown)
    : controller(static_cast<AAX_IACFController*>(queryHostInterface(controllerUnknown, IID_IAAXControllerV1))) {}

AAX_VController::~AAX_VController() { releaseHostInterface(controller); }

AAX_Result AAX_VController::GetSampleRate(AAX_CSampleRate* rate) {
  return controller != nullptr ? controller->GetSampleRate(rate) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VController::GetInputStemFormat(uint32_t* format) {
  return controller != nullptr ? controller->GetInputStemFormat(format) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VController::GetOutputStemFormat(uint32_t* format) {
  return controller != nullptr ? controller->GetOutputStemFormat(format) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VController::SetSignalLatency(int32_t samples) {
  return controller != nullptr ? controller->SetSignalLatency(samples) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VAutomationDelegate::AAX_VAutomationDelegate(IACFUnknown* controllerUnknown)
    : delegate(static_cast<AAX_IACFAutomationDelegate*>(
          queryHostInterface(controllerUnknown, IID_IAAXAutomationDelegateV1))) {}

AAX_VAutomationDelegate::~AAX_VAutomationDelegate() { releaseHostInterface(delegate); }

AAX_Result AAX_VAutomationDelegate::RegisterParameter(AAX_CParamID id) {
  return delegate != nullptr ? delegate->RegisterParameter(id) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VAutomationDelegate::UnregisterParameter(AAX_CParamID id) {
  return delegate != nullptr ? delegate->UnregisterParameter(id) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VAutomationDelegate::PostSetValueRequest(AAX_CParamID id, double value) {
  return delegate != nullptr ? delegate->PostSetValueRequest(id, value) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VAutomationDelegate::PostTouchRequest(AAX_CParamID id) {
  return delegate != nullptr ? delegate->PostTouchRequest(id) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VAutomationDelegate::PostReleaseRequest(AAX_CParamID id) {
  return delegate != nullptr ? delegate->PostReleaseRequest(id) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VTransport::AAX_VTransport(IACFUnknown* controllerUnknown)
    : transport(static_cast<AAX_IACFTransport*>(queryHostInterface(controllerUnknown, IID_IAAXTransportV1))),
      transportV2(static_cast<AAX_IACFTransport*>(queryHostInterface(controllerUnknown, IID_IAAXTransportV2))) {}

// The second transport version is released first; either pointer may be null if the host did not
// answer that interface.
AAX_VTransport::~AAX_VTransport() {
  releaseHostInterface(transportV2);
  releaseHostInterface(transport);
}

AAX_Result AAX_VTransport::GetCurrentTempo(double* bpm) {
  return transport != nullptr ? transport->GetCurrentTempo(bpm) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VTransport::IsTransportPlaying(bool* isPlaying) {
  if (transport == nullptr) return AAX_ERROR_NULL_OBJECT;
  uint8_t playing = 0;
  AAX_Result result = transport->IsTransportPlaying(&playing);
  // The host reports playing as a byte; isPlaying is written only on success, so on failure the
  // caller's value is left unchanged.
  if (result == AAX_SUCCESS) *isPlaying = playing != 0;
  return result;
}

AAX_Result AAX_VTransport::GetCurrentNativeSampleLocation(int64_t* location) {
  return transport != nullptr ? transport->GetCurrentNativeSampleLocation(location) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VViewContainer::AAX_VViewContainer(IACFUnknown* containerUnknown)
    : container(static_cast<AAX_IACFViewContainer*>(queryHostInterface(containerUnknown, IID_IAAXViewContainerV1))) {}

AAX_VViewContainer::~AAX_VViewContainer() { releaseHostInterface(container); }

// Null when the container interface was not obtained; the editor object then treats the view as
// having no window.
void* AAX_VViewContainer::GetPtr() { return container != nullptr ? container->GetPtr() : nullptr; }

AAX_Result AAX_VViewContainer::SetViewSize(AAX_Point& size) {
  // The host receives the address of the caller's point.
  return container != nullptr ? container->SetViewSize(&size) : AAX_ERROR_NULL_OBJECT;
}

// ---------------------------------------------------------------------------------------------

AAX_VHostServices::AAX_VHostServices(IACFUnknown* host)
    : services(static_cast<AAX_IACFHostServices*>(
          createHostComponent(host, AAXCompID_HostServices, IID_IAAXHostServicesV1))) {}

AAX_VHostServices::~AAX_VHostServices() { releaseHostInterface(services); }

}  // namespace zorbel::aax
