// Keeps exceptions inside a library: every exported C function runs its body
// through one of these, so a failed allocation deep inside becomes the
// function's failure result instead of unwinding into a C caller.
#pragma once

#include <new>
#include <utility>

namespace zv::platform {

// The body's result; `out_of_memory` when it throws std::bad_alloc, `other`
// when it throws anything else.
template <class T, class Body>
T Guarded(T out_of_memory, T other, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  } catch (...) {
    return other;
  }
}

// The body's result, or `fallback` when it throws.
template <class T, class Body>
T GuardedValue(T fallback, Body&& body) noexcept {
  return Guarded<T>(fallback, fallback, std::forward<Body>(body));
}

}  // namespace zv::platform
