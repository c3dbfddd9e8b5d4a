// A non-owning reference to something callable, for the bodies that the thread pool
// runs: it neither allocates nor copies, and, being the library's own template, its
// instantiations stay inside the shared objects (std::function's would be exported).
// It refers to the callable it was made from, which must outlive every call.
#ifndef VARSIFT_FUNCTION_REF_H
#define VARSIFT_FUNCTION_REF_H

#include <memory>
#include <type_traits>
#include <utility>

namespace varsift {

template <class Signature>
class FunctionRef;

template <class Result, class... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <class Callable,
            class = std::enable_if_t<!std::is_same<std::decay_t<Callable>, FunctionRef>::value>>
  FunctionRef(Callable &&callable) noexcept  // NOLINT: converts, as std::function does
      : object_(const_cast<void *>(static_cast<const void *>(std::addressof(callable)))),
        call_([](void *object, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable> *>(object))(std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void *object_;
  Result (*call_)(void *, Args...);
};

}  // namespace varsift

#endif
