// 32-bit offsets of the snapshot records (checked by
// scripts/check-32bit-layouts.sh; syntax and static assertions only).
#include <cstddef>

// The layout check compiles with this library's include directories only.
#include "../../zvdstree/include/zvdstree.h"
#include "zvtrans.h"

// The offsets below hold only where pointers take four bytes; on a 64-bit target this message
// names the cause.
static_assert(sizeof(void*) == 4, "compiled for a 32-bit target");

static_assert(offsetof(SnapshotOptions, outputToExternalFile) == 0);
static_assert(offsetof(SnapshotOptions, compress) == 4);
static_assert(offsetof(SnapshotOptions, pageSize) == 8);
static_assert(offsetof(SnapshotOptions, name) == 12);
static_assert(sizeof(SnapshotOptions) == 16);

static_assert(offsetof(SnapshotHeader, sequenceNumber) == 12);
static_assert(offsetof(SnapshotHeader, name) == 16);
// The name fills the 32 bytes from 16 to 48, and the eight bytes of `created` then end at 56.
static_assert(offsetof(SnapshotHeader, created) == 48);
static_assert(offsetof(SnapshotHeader, pageCount) == 56);
static_assert(offsetof(SnapshotHeader, itemCount) == 60);
static_assert(sizeof(SnapshotHeader) == 64);

static_assert(offsetof(SnapshotPosition, header) == 0);
// The 64 bytes of SnapshotHeader end exactly here. The fields that follow start at multiples of
// eight, so no padding separates them.
static_assert(offsetof(SnapshotPosition, reserved0) == 64);
static_assert(offsetof(SnapshotPosition, offset) == 72);
static_assert(offsetof(SnapshotPosition, reserved1) == 80);
static_assert(sizeof(SnapshotPosition) == 88);

static_assert(offsetof(SnapshotCursor, position) == 0);
static_assert(offsetof(SnapshotCursor, file) == 4);
static_assert(offsetof(SnapshotCursor, readPosition) == 8);
static_assert(offsetof(SnapshotCursor, pageBuffer) == 16);
static_assert(offsetof(SnapshotCursor, pageBufferCapacity) == 20);
static_assert(offsetof(SnapshotCursor, pageBufferFilled) == 24);
static_assert(offsetof(SnapshotCursor, pageHeader) == 28);
// The page header kept in the cursor takes 16 bytes, 28 to 44. The four bytes at 44 then bring
// pageDataOffset to 48, a multiple of eight, so it needs no padding under either four-byte or
// eight-byte alignment.
static_assert(offsetof(SnapshotCursor, pageData) == 44);
static_assert(offsetof(SnapshotCursor, pageDataOffset) == 48);
static_assert(offsetof(SnapshotCursor, pageDataCapacity) == 56);
static_assert(offsetof(SnapshotCursor, pageDataLength) == 60);
static_assert(offsetof(SnapshotCursor, itemOffset) == 64);
static_assert(offsetof(SnapshotCursor, nextItemOffset) == 68);
static_assert(sizeof(SnapshotCursor) == 72);
