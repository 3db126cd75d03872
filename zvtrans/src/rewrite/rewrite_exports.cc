// The exports of the rewrites of the item area.
#include "base/export_guard.h"
#include "rewrite/snapshot_build.h"
#include "rewrite/truncate.h"
#include "zvtrans.h"
#include "zvtrans_ext.h"

using namespace zv::trans;

extern "C" {

// Forwards the C entry points for rewriting the item area to their zv::trans functions.
ZVTRANS_API uint32_t zvTsBuildSnapshot(TsHandle* handle, const SnapshotOptions* options, uint64_t fromId,
                                       int32_t count, ::SnapshotHeader* out) noexcept {
  // This guard also covers the failure report, which BuildSnapshot makes outside its own guarded
  // call.
  return GuardedCode([&] { return BuildSnapshot(handle, options, fromId, count, out); });
}

ZVTRANS_API uint32_t zvTsTruncate(TsHandle* handle, uint64_t id, uint32_t* removed) noexcept {
  return GuardedCode([&] { return TruncateFile(handle, id, removed); });
}

// Only stores an atomic pointer; null turns progress calls off.
ZVTRANS_API void zvTsSetBuildProgress(ZvTsBuildProgress progress) noexcept { SetBuildProgress(progress); }

}  // extern "C"
