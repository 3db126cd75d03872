// Field offsets of the zvdstree records on a 32-bit build: a node is one
// 256-byte block; the cursor's stamp is two 32-bit words, low word first.
#include <cstddef>

#include "zvdstree.h"

static_assert(sizeof(void*) == 4, "compile this file for a 32-bit target");

static_assert(offsetof(MemPool, heap) == 0);
static_assert(offsetof(MemPool, reserved) == 4);
static_assert(offsetof(MemPool, bytesInUse) == 12);
static_assert(offsetof(MemPool, useVirtualAlloc) == 16);
static_assert(sizeof(MemPool) == 20);

static_assert(offsetof(BTNode, count) == 0);
static_assert(offsetof(BTNode, keys) == 4);
static_assert(offsetof(BTNode, data) == 84);
static_assert(offsetof(BTNode, parent) == 164);
static_assert(offsetof(BTNode, children) == 168);
static_assert(offsetof(BTNode, keyLenHint) == 252);
static_assert(sizeof(BTNode) == 256);

static_assert(offsetof(BTree, root) == 0);
static_assert(offsetof(BTree, pool) == 4);
static_assert(offsetof(BTree, dataLen) == 8);
static_assert(offsetof(BTree, minKeyLen) == 12);
static_assert(offsetof(BTree, sizeHint) == 16);
static_assert(offsetof(BTree, stamp) == 20);
static_assert(offsetof(BTree, entryCount) == 28);
static_assert(offsetof(BTree, lock) == 36);
static_assert(sizeof(BTree) == 40);

static_assert(offsetof(BTCursor, stamp) == 0);
static_assert(offsetof(BTCursor, tree) == 8);
static_assert(offsetof(BTCursor, index) == 12);
static_assert(offsetof(BTCursor, node) == 16);
static_assert(sizeof(BTCursor) == 20);
