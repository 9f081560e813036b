// zorbel.aax.unknown: the reference counting that every ACF object of the library shares, and
// the library's count of live objects.
//
// An object (the effect object, the editor object) derives from ACFObject<Interface>: the
// host-facing interface comes first, so its table starts at the object's address with the
// interface's slots, and CACFUnknown follows with the count and the controlling unknown. The
// three IUnknown operations of the host-facing interface go to the controlling unknown (the
// object's PrivateUnknown), which calls the object's own query, add-reference and release.
//
// The count starts at 0: the host's first query gives it its reference. The release that brings
// it to 0 destroys the object. [any thread]: counts change with atomic read-modify-writes only.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/aax/abi.h"

namespace zorbel::aax {

// Live ACF objects of the library: what ACFCanUnloadNow answers. [any thread]
extern std::atomic<int32_t> liveObjects;

class CACFUnknown;

// The controlling unknown of a CACFUnknown.
class PrivateUnknown final : public IACFUnknown {
 public:
  explicit PrivateUnknown(CACFUnknown* object) : owner(object) {}
  ACFRESULT QueryInterface(const acfIID* iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

 private:
  CACFUnknown* owner;
};

class CACFUnknown {
 public:
  CACFUnknown();           // liveObjects + 1
  virtual ~CACFUnknown();  // liveObjects - 1
  CACFUnknown(const CACFUnknown&) = delete;
  CACFUnknown& operator=(const CACFUnknown&) = delete;

  // The interface `iid` with one added reference: IUnknown gives the controlling unknown;
  // a subclass answers its own identifiers first. Anything else writes null and returns
  // ACF_E_NOINTERFACE. A null identifier is not supported; a null out pointer gets nothing.
  virtual ACFRESULT internalQueryInterface(const acfIID* iid, void** out);
  uint32_t internalAddRef();
  // At 0 the object is destroyed and freed.
  uint32_t internalRelease();

  IACFUnknown* controllingUnknown() { return &privateUnknown; }
  uint32_t referenceCount() const { return refCount.load(std::memory_order_acquire); }

 protected:
  // Hands out `face` (an interface of this object) with one added reference.
  ACFRESULT answer(void* face, void** out);

 private:
  std::atomic<uint32_t> refCount{0};
  PrivateUnknown privateUnknown{this};
};

// An ACF object whose host-facing interface is Interface (derived from IACFUnknown).
template <class Interface>
class ACFObject : public Interface, public CACFUnknown {
 public:
  ACFRESULT QueryInterface(const acfIID* iid, void** out) override {
    return controllingUnknown()->QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return controllingUnknown()->AddRef(); }
  uint32_t Release() override { return controllingUnknown()->Release(); }
};

}  // namespace zorbel::aax
