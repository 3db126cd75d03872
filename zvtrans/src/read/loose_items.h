// Where the loose items start, and reading the loose item at an id (or the
// one after it) under the read lock it needs: what the item reader, the
// steps, the page batches and the id look-ups share.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "lock/read_lock.h"
#include "zvtrans.h"

namespace zv::trans {

// The first loose item of the handle's file, read under the generation
// word `generation` (the caller's lock's, or the one a lock-free read set
// up under). The handle keeps the offset it found with that word and the
// snapshot count: while both are unchanged (slot 3 and the word in the
// interlock's mapping, else one read of the count) no snapshot record is
// read, so finding it costs the same whatever the number of snapshots.
// Once the file holds snapshots or items nothing else moves it: only a
// rewrite of the item area adds or drops snapshots (and moves the word),
// and a schema block is added only to a file that holds neither. 0; 218
// when a snapshot record would end past the end of the file; or a read's
// error.
uint32_t FirstLooseItemUnder(TsHandle& handle, uint64_t generation, uint64_t* first);

// The first loose item and (when size is not null) the size of the file,
// with the lock decided: under the shared lock unless the handle may read
// without one (then the first item is covered like any other offset). 0
// or an error.
uint32_t LocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size);
// The same under the shared lock in any case, for walks to the end of the
// file (which is never committed).
uint32_t LockAndLocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size);

// Where ReadItemAt reads: the record at id (the first loose item when id
// is 0), or the one after the record at id (its head read for its length).
enum class ReadPlace { kAt, kAfter };

// Reads the record `where` and id name and sets the position to it.
// Without lock where the range is committed; when a rewrite moved the items
// meanwhile (before or after a lock was taken), the whole read, the place
// found again, is redone under the shared lock. Ends unlocked. 0, 111, 218,
// 171, 116 or the error of the read or the lock.
uint32_t ReadItemAt(TsHandle& handle, ReadLock& lock, ReadPlace where, uint64_t id, StepPosition* position,
                    ItemBuffer& buffer);

// Whether a file keeps trailers (entirety mode 1 or 3), which backward
// steps need.
bool WalksBackwards(const TsHandle& handle);

}  // namespace zv::trans
