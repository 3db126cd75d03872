// The ordered tree of zvdstree: the shared B-tree core over 256-byte-layout
// nodes, with every block taken from the tree's pool and an optional
// reader/writer lock around each call.
#include <algorithm>
#include <climits>
#include <cstring>

#include "pool.h"
#include "rwlock.h"
#include "zv/tree_core/btree_core.h"
#include "zvdstree.h"

namespace zv::dstree {
namespace {

using tree_core::FreeSite;
using tree_core::Result;

// Modes passed to TakeLock. Searches, cursor steps and the node count take the shared mode;
// insert, update and delete take the exclusive one.
constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;

// Blocks of one tree: nodes, key blocks of max(length, minKeyLen) + 1 bytes,
// data blocks of dataLen bytes. Every block is released with the size it was
// allocated with, recomputed from the key it holds.
class PoolMemory {
 public:
  // Copies the three fields out of the tree, so they must be set before this runs; CreateTree
  // fills them in before it builds its first PoolMemory. A PoolMemory keeps no other state, which
  // is why each call can make its own.
  explicit PoolMemory(const BTree* tree) : pool_(tree->pool), data_len_(tree->dataLen), min_key_len_(tree->minKeyLen) {}

  BTNode* NewNode() {
    auto* node = static_cast<BTNode*>(PoolAllocate(pool_, sizeof(BTNode)));
    if (node != nullptr) node->keyLenHint = min_key_len_;
    return node;
  }
  bool FreeNode(BTNode* node, FreeSite) { return PoolRelease(pool_, node, sizeof(BTNode)) != 0; }

  char* NewKey(const char* key) {
    const size_t length = std::strlen(key);
    // Keeps the length plus its terminator within the 32-bit size the pool takes: the longest key
    // let through is UINT32_MAX - 2 bytes, which needs UINT32_MAX - 1.
    if (length >= UINT32_MAX - 1) return nullptr;
    auto* block = static_cast<char*>(PoolAllocate(pool_, KeyBlockSize(length)));
    // The terminator is copied too, since FreeKey measures the key with strlen to find the block's
    // size.
    if (block != nullptr) std::memcpy(block, key, length + 1);
    return block;
  }
  // The size is worked out again from the stored text, so a key must not be changed in place to
  // another length while it is in its block.
  bool FreeKey(char* key, FreeSite) { return PoolRelease(pool_, key, KeyBlockSize(std::strlen(key))) != 0; }

  void* NewData(const void* data) {
    void* block = PoolAllocate(pool_, data_len_);
    if (block != nullptr) CopyData(block, data);
    return block;
  }
  void CopyData(void* to, const void* from) const {
    if (data_len_ != 0) std::memcpy(to, from, data_len_);
  }
  // Data blocks carry no length of their own. The tree's dataLen therefore has to stay the same
  // from the first insert until the last block is released.
  bool FreeData(void* data, FreeSite) { return PoolRelease(pool_, data, data_len_) != 0; }

 private:
  // With a minimum of 8, the key "abc" gets max(3, 8) + 1 = 9 bytes and a 12-character key gets
  // 13. Allocation and release both go through here, so the two sizes agree.
  uint32_t KeyBlockSize(size_t length) const {
    return static_cast<uint32_t>(std::max<size_t>(length, min_key_len_) + 1);
  }

  MemPool* pool_;
  uint32_t data_len_;
  uint32_t min_key_len_;
};

using TreeCore = tree_core::Core<BTNode, PoolMemory>;

// Holds the tree's lock (when it has one) for the length of a call. Taking
// repeats while the lock answers -1 or -3; releasing repeats while it answers -1.
class TreeLock {
 public:
  // The lock pointer is copied, so the destructor gives back the same lock without reading the
  // tree again.
  TreeLock(const BTree* tree, uint8_t mode) : lock_(tree->lock) {
    if (lock_ == nullptr) return;
    int32_t result;
    do {
      result = zv::dstree::TakeLock(lock_, mode, 0);
    } while (result == -1 || result == -3);
    // Any final answer other than 1, such as the -4 of a lock being destroyed, leaves held_ false.
    // The destructor then releases nothing and ok() makes the caller give up.
    held_ = result == 1;
  }
  ~TreeLock() {
    if (!held_) return;
    while (zv::dstree::GiveBackLock(lock_) == -1) {
    }
  }
  // A copy would give the same hold back a second time.
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;

  // A tree without a lock counts as ok, so unlocked trees take the same path through every call.
  bool ok() const { return lock_ == nullptr || held_; }

 private:
  RWLock* lock_;
  bool held_ = false;
};

// Marks every cursor filled earlier as out of date. The stamp stays in the non-negative signed
// 64-bit range: the step from 2^63 - 1 would read as negative, so it becomes 0. Callers hold the
// exclusive lock.
void AdvanceStamp(BTree* tree) {
  ++tree->stamp;
  if (static_cast<int64_t>(tree->stamp) < 0) tree->stamp = 0;
}

// Copies the entry out while the caller still holds the lock. No capacity is passed, so key_out
// must have room for the longest stored key and its terminator, and data_out for dataLen bytes.
void Deliver(const BTree* tree, const tree_core::Entry<BTNode>& entry, TCHAR* key_out, void* data_out) {
  std::strcpy(key_out, entry.node->keys[entry.index]);
  if (tree->dataLen != 0) std::memcpy(data_out, entry.node->data[entry.index], tree->dataLen);
}

// The cursor points straight at a node and is only good while the tree's stamp equals the one
// saved here. Filling it under the lock that found the entry keeps the stamp and the position in
// step.
void FillCursor(const BTree* tree, const tree_core::Entry<BTNode>& entry, BTCursor* cursor) {
  cursor->stamp = tree->stamp;
  cursor->tree = const_cast<BTree*>(tree);
  cursor->index = entry.index;
  cursor->node = entry.node;
}

enum class Direction { kNext, kPrev };

// A null cursor means that no position is wanted. When there is no neighbour the result is 0 and
// the outputs are left as they were.
int32_t SearchNeighbour(BTree* tree, const TCHAR* key, TCHAR* key_out, void* data_out, BTCursor* cursor,
                        Direction direction) {
  if (tree == nullptr || key == nullptr || key_out == nullptr || data_out == nullptr) return 0;
  TreeLock lock(tree, kShared);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  TreeCore core(tree->root, memory);
  const tree_core::Entry<BTNode> entry = direction == Direction::kNext ? core.Next(key) : core.Prev(key);
  if (!entry) return 0;
  Deliver(tree, entry, key_out, data_out);
  if (cursor != nullptr) FillCursor(tree, entry, cursor);
  return 1;
}

// Returns 1 for a step made, -1 for a null argument or a lock not obtained, -2 for a cursor of
// another tree and -3 for a tree changed since the cursor was filled; otherwise the core's own
// step result is passed on.
int32_t StepCursor(BTree* tree, const BTCursor* current, TCHAR* key_out, void* data_out, BTCursor* next,
                   Direction direction) {
  if (tree == nullptr || current == nullptr || key_out == nullptr || data_out == nullptr || next == nullptr) {
    return -1;
  }
  TreeLock lock(tree, kShared);
  if (!lock.ok()) return -1;
  if (current->tree != tree) return -2;
  // This has to come before the node is touched, because a change may have released it. A cursor
  // filled at stamp 5 gets -3 once an insert has moved the tree to 6.
  if (current->stamp != tree->stamp) return -3;
  // This is the last read of current, so next may be the same cursor and be advanced in place.
  const tree_core::Step<BTNode> step = direction == Direction::kNext
                                           ? TreeCore::StepNext(current->node, current->index)
                                           : TreeCore::StepPrev(current->node, current->index);
  if (step.result != 1) return step.result;
  Deliver(tree, step.entry, key_out, data_out);
  FillCursor(tree, step.entry, next);
  return 1;
}

// Here the direction names where a walk would start: kNext gives the first entry, kPrev the last.
int32_t SearchEnd(BTree* tree, TCHAR* key_out, void* data_out, Direction direction) {
  if (tree == nullptr || key_out == nullptr || data_out == nullptr) return 0;
  TreeLock lock(tree, kShared);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  TreeCore core(tree->root, memory);
  const tree_core::Entry<BTNode> entry = direction == Direction::kNext ? core.First() : core.Last();
  if (!entry) return 0;
  Deliver(tree, entry, key_out, data_out);
  return 1;
}

}  // namespace
}  // namespace zv::dstree

using zv::dstree::Direction;
using zv::dstree::kExclusive;
using zv::dstree::kShared;
using zv::dstree::PoolMemory;
using zv::dstree::TreeCore;
using zv::dstree::TreeLock;

extern "C" {

ZVDSTREE_API BTree* CreateTree(MemPool* pool, uint32_t sizeHint, uint32_t dataLen, uint32_t minKeyLen,
                               uint32_t withLock) noexcept {
  if (pool == nullptr) return nullptr;
  auto* tree = static_cast<BTree*>(zv::dstree::PoolAllocate(pool, sizeof(BTree)));
  if (tree == nullptr) return nullptr;
  tree->pool = pool;
  tree->dataLen = dataLen;
  // A minimum of 1 is stored as 0, meaning no minimum, so an empty key then takes 1 byte instead
  // of 2.
  tree->minKeyLen = minKeyLen < 2 ? 0 : minKeyLen;
  tree->sizeHint = sizeHint;
  tree->stamp = 0;
  tree->entryCount = 0;
  tree->lock = nullptr;
  PoolMemory memory(tree);
  // An empty tree still has a root node, and without one no tree is returned. The lock is made
  // after this, so the failure path has only the record to release.
  tree->root = memory.NewNode();
  if (tree->root == nullptr) {
    zv::dstree::PoolRelease(pool, tree, sizeof(BTree));
    return nullptr;
  }
  // A lock that cannot be made leaves the tree working unlocked.
  if (withLock != 0) tree->lock = zv::dstree::NewLock(pool, nullptr, false);
  return tree;
}

ZVDSTREE_API int32_t DestroyTree(BTree* tree) noexcept {
  if (tree == nullptr) return 0;
  PoolMemory memory(tree);
  TreeCore(tree->root, memory).DestroyAll();
  if (tree->lock != nullptr) zv::dstree::RetireLock(tree->pool, tree->lock);
  // The record goes last, since the root, the lock and the pool are all read from it.
  zv::dstree::PoolRelease(tree->pool, tree, sizeof(BTree));
  return 1;
}

ZVDSTREE_API int32_t InsertTree(BTree* tree, const TCHAR* key, const void* data) noexcept {
  if (tree == nullptr || key == nullptr || data == nullptr) return 0;
  TreeLock lock(tree, kExclusive);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  // Only a completed insert moves the stamp and the count; after any other result existing cursors
  // stay valid.
  if (TreeCore(tree->root, memory).Insert(key, data) != zv::tree_core::Result::kDone) return 0;
  zv::dstree::AdvanceStamp(tree);
  ++tree->entryCount;
  return 1;
}

ZVDSTREE_API int32_t UpdateTree(BTree* tree, const TCHAR* key, const void* data) noexcept {
  if (tree == nullptr || key == nullptr || data == nullptr) return 0;
  TreeLock lock(tree, kExclusive);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  if (!TreeCore(tree->root, memory).Update(key, data)) return 0;
  // The number of entries is unchanged, but the stamp still moves, so cursors filled before an
  // update answer -3.
  zv::dstree::AdvanceStamp(tree);
  return 1;
}

ZVDSTREE_API int32_t DeleteTree(BTree* tree, const TCHAR* key) noexcept {
  if (tree == nullptr || key == nullptr) return 0;
  TreeLock lock(tree, kExclusive);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  if (TreeCore(tree->root, memory).Delete(key) != zv::tree_core::Result::kDone) return 0;
  zv::dstree::AdvanceStamp(tree);
  --tree->entryCount;
  return 1;
}

ZVDSTREE_API int32_t SearchTree(BTree* tree, const TCHAR* key, void* data) noexcept {
  if (tree == nullptr || key == nullptr || data == nullptr) return 0;
  TreeLock lock(tree, kShared);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  const zv::tree_core::Entry<BTNode> entry = TreeCore(tree->root, memory).Find(key);
  if (!entry) return 0;
  // The bytes are copied before the lock is released at return, so the caller's copy is unaffected
  // by later changes.
  if (tree->dataLen != 0) std::memcpy(data, entry.node->data[entry.index], tree->dataLen);
  return 1;
}

ZVDSTREE_API int32_t SearchTreeFirst(BTree* tree, TCHAR* keyOut, void* dataOut) noexcept {
  return zv::dstree::SearchEnd(tree, keyOut, dataOut, Direction::kNext);
}

ZVDSTREE_API int32_t SearchTreeLast(BTree* tree, TCHAR* keyOut, void* dataOut) noexcept {
  return zv::dstree::SearchEnd(tree, keyOut, dataOut, Direction::kPrev);
}

ZVDSTREE_API int32_t SearchTreeNext(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut) noexcept {
  return zv::dstree::SearchNeighbour(tree, key, keyOut, dataOut, nullptr, Direction::kNext);
}

ZVDSTREE_API int32_t SearchTreePrev(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut) noexcept {
  return zv::dstree::SearchNeighbour(tree, key, keyOut, dataOut, nullptr, Direction::kPrev);
}

ZVDSTREE_API int32_t SearchTreeNextEx(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut,
                                      BTCursor* cursor) noexcept {
  // Refused here because SearchNeighbour would accept a null cursor and simply not fill it.
  if (cursor == nullptr) return 0;
  return zv::dstree::SearchNeighbour(tree, key, keyOut, dataOut, cursor, Direction::kNext);
}

ZVDSTREE_API int32_t SearchTreePrevEx(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut,
                                      BTCursor* cursor) noexcept {
  if (cursor == nullptr) return 0;
  return zv::dstree::SearchNeighbour(tree, key, keyOut, dataOut, cursor, Direction::kPrev);
}

ZVDSTREE_API int32_t CursorNext(BTree* tree, BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) noexcept {
  return zv::dstree::StepCursor(tree, current, keyOut, dataOut, next, Direction::kNext);
}

ZVDSTREE_API int32_t CursorPrev(BTree* tree, BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) noexcept {
  return zv::dstree::StepCursor(tree, current, keyOut, dataOut, next, Direction::kPrev);
}

// The tree comes from the cursor itself, so the -2 answer cannot arise here, while a cursor whose
// tree is null gets -1.
ZVDSTREE_API int32_t CursorNextEx(BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) noexcept {
  if (current == nullptr) return -1;
  return zv::dstree::StepCursor(current->tree, current, keyOut, dataOut, next, Direction::kNext);
}

ZVDSTREE_API int32_t CursorPrevEx(BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) noexcept {
  if (current == nullptr) return -1;
  return zv::dstree::StepCursor(current->tree, current, keyOut, dataOut, next, Direction::kPrev);
}

// Takes no lock: the calls here set dataLen only while creating the tree. A null tree and a tree
// without data both give 0.
ZVDSTREE_API uint32_t BTGetDataLen(BTree* tree) noexcept { return tree == nullptr ? 0 : tree->dataLen; }

ZVDSTREE_API int32_t BT_BufSize(BTree* tree, uint32_t* out) noexcept {
  if (tree == nullptr || out == nullptr) return 0;
  TreeLock lock(tree, kShared);
  if (!lock.ok()) return 0;
  PoolMemory memory(tree);
  // Counts node blocks only, not keys or data. With 256-byte nodes, 3 nodes give 768; the sum is
  // made in 64 bits and capped at UINT32_MAX rather than wrapping.
  const uint64_t bytes = TreeCore(tree->root, memory).CountNodes() * sizeof(BTNode);
  *out = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  return 1;
}

}  // extern "C"
