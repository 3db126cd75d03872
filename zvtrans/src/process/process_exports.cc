// The exports of the process-wide state: the published transaction cache,
// the automatic log and the process's item counters.
#include "process/current_cache.h"
#include "process/process_counters.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API TransCache* zvGetTransCache(void) noexcept { return CurrentTransCache(); }

ZVTRANS_API uint32_t zvTsIsEnable(void) noexcept { return CurrentTransCache() != nullptr ? 1 : 0; }

ZVTRANS_API uint32_t zvAddAutoLog(uint32_t /*ignored*/, TsHandle* log) noexcept { return SetAutoLog(log); }

ZVTRANS_API TsHandle* zvGetAutoLog(uint32_t /*ignored*/) noexcept { return CurrentAutoLog(); }

ZVTRANS_API uint32_t zvIsLogStartProcessEvent(void) noexcept { return IsFirstProcessEvent() ? 1 : 0; }

ZVTRANS_API uint32_t zvTsDebugGet(uint32_t which) noexcept {
  return IsProcessCounter(which) ? ProcessCount(static_cast<ProcessCounter>(which)) : 0;
}

ZVTRANS_API uint32_t zvTsDebugIncrement(uint32_t which) noexcept {
  return IsProcessCounter(which) ? CountInProcess(static_cast<ProcessCounter>(which)) : 0;
}

}  // extern "C"
