// A non-owning reference to something callable, two words wide: the loop body of a parallel
// loop, a comparison for a sort. It never allocates; the callable must outlive every call made
// through the reference.
#pragma once

#include <type_traits>
#include <utility>

namespace zorbel {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  FunctionRef() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& callable)  // NOLINT: implicit on purpose, like a plain function argument
      : context(const_cast<void*>(static_cast<const void*>(&callable))),
        trampoline([](void* c, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(c))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return trampoline(context, std::forward<Args>(args)...); }
  explicit operator bool() const { return trampoline != nullptr; }

 private:
  void* context = nullptr;
  R (*trampoline)(void*, Args...) = nullptr;
};

}  // namespace zorbel
