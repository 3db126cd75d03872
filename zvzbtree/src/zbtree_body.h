// What a zBtree object (and every copy assigned from it) shares: the private
// heap, the tree, the counters and the spin lock.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zv/platform/heap.h"
#include "zv/tree_core/btree_core.h"
#include "zvzbtree.h"

struct ZBTNODE {
  uint32_t count;          // keys held, at most 19 between operations
  char* keys[20];          // positions 1..20 at indexes 0..19
  char* data[20];          // data block of the entry at the same position
  ZBTNODE* parent;         // null for the root
  ZBTNODE* children[21];   // children[i] lies between positions i and i+1
};

// A release that failed inside an operation, raised once the lock is free.
struct ReleaseFailure {
  const char* operation = nullptr;
  int error_code = 0;
};

struct zBtreeBody {
  std::unique_ptr<zv::platform::PrivateHeap> heap;
  uint32_t dataSize = 0;
  ZBTNODE* root = nullptr;
  std::atomic<int32_t> spinWord{0};  // 1 while taken; guards the two fields below
  int32_t readerCount = 0;
  uint8_t writerFlag = 0;
  uint32_t itemCount = 0;

  std::atomic<uint32_t> owners{1};  // objects sharing this body
  // Blocks taken from the heap and not yet given back. Changed only by writers
  // (every allocation and release happens under the write lock).
  uint64_t liveBlocks = 0;
  ReleaseFailure releaseFailure;
};

namespace zv::zbtree {

// The memory of the shared tree core: blocks of the object's heap. Keys take
// strlen + 1 bytes, data blocks dataSize bytes. A failed release is noted in
// the body under the name of the step that made it.
class HeapMemory {
 public:
  explicit HeapMemory(zBtreeBody& body) : body_(body) {}

  ZBTNODE* NewNode() { return static_cast<ZBTNODE*>(Allocate(sizeof(ZBTNODE))); }
  char* NewKey(const char* key) {
    const size_t size = std::strlen(key) + 1;
    char* block = static_cast<char*>(Allocate(size));
    if (block != nullptr) std::memcpy(block, key, size);
    return block;
  }
  char* NewData(const void* data) {
    char* block = static_cast<char*>(Allocate(body_.dataSize));
    if (block != nullptr) CopyData(block, data);
    return block;
  }
  void CopyData(char* to, const void* from) const {
    if (body_.dataSize != 0) std::memcpy(to, from, body_.dataSize);
  }
  bool FreeNode(ZBTNODE* node, tree_core::FreeSite site) { return Release(node, OperationOf(site)); }
  bool FreeKey(char* key, tree_core::FreeSite site) { return Release(key, OperationOf(site)); }
  bool FreeData(char* data, tree_core::FreeSite site) { return Release(data, OperationOf(site)); }

  void* Allocate(size_t size) {
    void* block = body_.heap->Allocate(size);
    if (block != nullptr) ++body_.liveBlocks;
    return block;
  }
  bool Release(void* block, const char* operation) {
    errno = 0;
    if (body_.heap->Release(block)) {
      --body_.liveBlocks;
      return true;
    }
    if (body_.releaseFailure.operation == nullptr) body_.releaseFailure = {operation, errno};
    return false;
  }

 private:
  static const char* OperationOf(tree_core::FreeSite site) {
    switch (site) {
      case tree_core::FreeSite::kRemove: return "zBtree.Remove";
      case tree_core::FreeSite::kCombine: return "zBtree.Combine";
      case tree_core::FreeSite::kSuccessor: return "zBtree.Successor";
      case tree_core::FreeSite::kRootShrink: return "zBtree.Delete";
      case tree_core::FreeSite::kUndo: return "zBtree.Insert";
      case tree_core::FreeSite::kDestroy: break;  // not reached: the destructor drops the heap whole
    }
    return "zBtree.~zBtree";
  }

  zBtreeBody& body_;
};

using Core = tree_core::Core<ZBTNODE, HeapMemory>;

}  // namespace zv::zbtree

// Access to an object's body for the library's own tests.
struct zBtreeInternals {
  static zBtreeBody& Body(const zBtree& tree) { return *tree.body_; }
};
