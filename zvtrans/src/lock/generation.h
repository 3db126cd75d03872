// The generation word of a Ts file (the reserved statistics slot 13, one
// cache line): odd while a snapshot build or a truncation rewrites the item
// area, one more after each such rewrite. A lock-taker that finds it odd
// repairs the interrupted rewrite (rewrite_journal.h); a lock-free reader
// compares it before and after an unlocked read (read_lock.h).
#pragma once

#include <cstdint>

#include "file/ts_handle.h"

namespace zv::trans {

// Where the word lies in the file, when section 3 holds it (a file whose
// section 3 is too short for it cannot be rewritten in place; a handle
// without a header yet has nothing to repair).
bool GenerationOffset(const TsHandle& handle, uint64_t* offset);

// The generation word of the handle's file: from the interlock's mapping
// when there is one, else read from the file. 0 or the read's error.
uint32_t ReadGeneration(TsHandle& handle, uint64_t* generation);
// Sets it the same way (nothing for a file without the word). 0 or the
// write's error.
uint32_t WriteGeneration(TsHandle& handle, uint64_t generation);
// Makes the word durable (the interlock's mapping flushed, or the file
// synced): 0 or the error.
uint32_t SyncGeneration(TsHandle& handle);
inline bool Rewriting(uint64_t generation) { return generation % 2 != 0; }

}  // namespace zv::trans
