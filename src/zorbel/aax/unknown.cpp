/*
 * Implements the reference counting shared by the library's ACF objects. The controlling unknown
 * forwards each call to its owner's internal methods, and each object's construction and
 * destruction move the live-object count.
 */
#include "zorbel/aax/unknown.h"

#include "zorbel/core/alloc.h"

namespace zorbel::aax {

std::atomic<int32_t> liveObjects{0};

ACFRESULT PrivateUnknown::QueryInterface(const acfIID* iid, void** out) {
  return owner->internalQueryInterface(iid, out);
}

uint32_t PrivateUnknown::AddRef() { return owner->internalAddRef(); }

uint32_t PrivateUnknown::Release() { return owner->internalRelease(); }

CACFUnknown::CACFUnknown() { liveObjects.fetch_add(1, std::memory_order_acq_rel); }

CACFUnknown::~CACFUnknown() { liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

ACFRESULT CACFUnknown::internalQueryInterface(const acfIID* iid, void** out) {
  if (out == nullptr) return ACF_E_NOINTERFACE;
  // Only IUnknown is answered here; a subclass checks its own identifiers before falling through
  // to this.
  if (iid != nullptr && sameUID(*iid, IID_IACFUnknown)) return answer(controllingUnknown(), out);
  *out = nullptr;
  return ACF_E_NOINTERFACE;
}

ACFRESULT CACFUnknown::answer(void* face, void** out) {
  // The reference is added before the pointer is handed out, so the caller owns one reference on
  // return.
  internalAddRef();
  *out = face;
  return ACF_OK;
}

uint32_t CACFUnknown::internalAddRef() { return refCount.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint32_t CACFUnknown::internalRelease() {
  // fetch_sub returns the old count, so subtracting 1 gives the new one. Only the caller that sees
  // 0 destroys, and the object must not be touched after that.
  uint32_t count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) destroyObject(this);
  return count;
}

}  // namespace zorbel::aax
