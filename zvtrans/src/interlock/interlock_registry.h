// The process's interlocks, one per Ts file, keyed by the file's device and
// inode: the first handle on a file creates its interlock, every later handle
// of that file (under whatever path) shares it, and all of them are released
// with the transaction cache. The cache's own interlock field keeps the first
// one created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// The interlock of the handle's file, created on first use; null when the
// handle has no header, no transaction cache exists, the path names the
// automatic log, or the interlock cannot be built.
InterlockFile* AttachInterlock(const char* path, TsHandle* handle);

// zvAddInterlockFile: AttachInterlock in the handle form, 0 when none was
// made (also when memory ran short).
int64_t AddInterlock(const char* path, TsHandle* handle) noexcept;

// Destroys every interlock of the process and closes its file; clears the
// transaction cache's interlock field and the interlock of every handle still
// open on one of them (those handles go on without an interlock). For the
// release of the cache.
void ReleaseAllInterlocks();

// Forgets a handle that is going away, so that a later release never reaches
// it; a handle that never attached is no error.
void DetachInterlock(const TsHandle* handle);

// zvGetInterlockFile: the transaction cache's interlock (the first one the
// process created) in the handle form, 0 when there is none.
int64_t ProcessInterlock();

// How many interlocks the process holds.
size_t InterlockCount();

}  // namespace zv::trans
