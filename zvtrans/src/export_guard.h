// Keeps exceptions inside the library: every exported function runs its body
// through one of these, so a failed allocation deep inside becomes a result
// code instead of unwinding into a C caller.
#pragma once

#include <cstdint>
#include <new>

#include "zvtrans.h"

namespace zv::trans {

// The body's result; 116 for an allocation failure, 0xFFFFFFFF for anything else.
template <class Body>
uint32_t GuardedCode(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ZVTS_OUT_OF_MEMORY;
  } catch (...) {
    return ZVTS_OTHER_FAILURE;
  }
}

// The body's result, or `fallback` when it throws.
template <class T, class Body>
T GuardedValue(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace zv::trans
