// The export guard of platform/ bound to zvtrans's result codes: an
// allocation failure inside an export becomes 116, anything else 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <utility>

#include "zv/platform/export_guard.h"
#include "zvtrans.h"

namespace zv::trans {

template <class Body>
uint32_t GuardedCode(Body&& body) noexcept {
  return platform::Guarded<uint32_t>(ZVTS_OUT_OF_MEMORY, ZVTS_OTHER_FAILURE, std::forward<Body>(body));
}

using platform::GuardedValue;

}  // namespace zv::trans
