// The zBtree class: the shared tree core over the object's private heap,
// behind its spin lock. Every operation decides under the lock and raises its
// exception, if any, only after releasing it.
#include <cstring>
#include <new>
#include <stdexcept>

#include "zbtree_body.h"
#include "zbtree_messages.h"
#include "zvzbtree.h"

namespace {

using zv::tree_core::Result;
using zv::zbtree::AllocationMessage;
using zv::zbtree::Core;
using zv::zbtree::HeapMemory;

constexpr size_t kInitialHeapBytes = 0x8000;

[[noreturn]] void ThrowUsage() { throw std::runtime_error(zv::zbtree::UsageMessage()); }

// Must be called with the lock already released, since nothing unlocks on the way out of the
// throw. The function argument names the heap call that failed; the constructor overrides it for
// heap creation.
[[noreturn]] void ThrowAllocation(const char* operation, const char* function = "HeapAlloc") {
  throw std::runtime_error(AllocationMessage(operation, function));
}

// Takes the release failure noted during an operation (call under the lock).
ReleaseFailure TakeReleaseFailure(zBtreeBody& body) {
  // Copy and clear together, so one failure is raised once and the next operation starts blank.
  // The slot belongs to the body, which copies share, so reading it after unlocking could pick up
  // another writer's failure.
  ReleaseFailure failure = body.releaseFailure;
  body.releaseFailure = {};
  return failure;
}

void ThrowIfReleaseFailed(const ReleaseFailure& failure) {
  if (failure.operation != nullptr) {
    throw std::runtime_error(zv::zbtree::ReleaseMessage(failure.operation, failure.error_code));
  }
}

void ReleaseBody(zBtreeBody* body) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner: with two
  // owners the first release sees 2 and keeps the body, the second sees 1 and deletes it. The
  // acquire-release order makes the other owners' earlier writes visible to the deletion.
  if (body->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
}

void CopyOut(const zBtreeBody& body, const zv::tree_core::Entry<ZBTNODE>& entry, char* key, char* data) {
  // There is no length check: the caller's buffer must hold the key and its terminator. Read
  // passes null because its caller already has the key.
  if (key != nullptr) std::strcpy(key, entry.node->keys[entry.index]);
  if (body.dataSize != 0) std::memcpy(data, entry.node->data[entry.index], body.dataSize);
}

}  // namespace

zBtree::zBtree(unsigned long dataSize) : body_(nullptr) {
  // The size is kept in 32 bits, so without this test 0x100000001 would be stored as 1 and blocks
  // would be copied short.
  if (dataSize > UINT32_MAX) ThrowUsage();
  // The destructor does not run when a constructor throws, so the unique_ptr owns the body, and
  // with it the heap, until release() at the end.
  std::unique_ptr<zBtreeBody> body(new (std::nothrow) zBtreeBody);
  if (!body) ThrowAllocation("zBtree.zBtree");
  body->heap = zv::platform::PrivateHeap::Create(kInitialHeapBytes);
  if (!body->heap) ThrowAllocation("zBtree.zBtree", "HeapCreate");
  body->dataSize = static_cast<uint32_t>(dataSize);
  // An empty tree still has a root node. The heap must exist first, because the node is taken from
  // it.
  body->root = HeapMemory(*body).NewNode();
  if (body->root == nullptr) ThrowAllocation("zBtree.zBtree");
  body_ = body.release();
}

zBtree::zBtree() : body_(nullptr) { ThrowUsage(); }

// Relaxed order is enough here: other already holds a reference, so the count cannot reach zero
// meanwhile.
zBtree::zBtree(const zBtree& other) : body_(other.body_) { body_->owners.fetch_add(1, std::memory_order_relaxed); }

zBtree::~zBtree() { ReleaseBody(body_); }

zBtree& zBtree::operator=(const zBtree& other) {
  // Compares bodies, not objects, so two distinct objects that already share a tree also return
  // here with the owner count unchanged.
  if (body_ == other.body_) return *this;
  other.body_->owners.fetch_add(1, std::memory_order_relaxed);
  ReleaseBody(body_);
  body_ = other.body_;
  return *this;
}

int zBtree::Insert(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  WriteLock();
  HeapMemory memory(*body_);
  const Result result = Core(body_->root, memory).Insert(key, data);
  // Counts only real insertions. ReadAllData sizes its buffer from this number and the copy has no
  // bound of its own, so the count must match the entries in the tree.
  if (result == Result::kDone) ++body_->itemCount;
  const ReleaseFailure failure = TakeReleaseFailure(*body_);
  WriteUnLock();
  // Running out of memory takes precedence; a release failure noted in the same call is then
  // dropped.
  if (result == Result::kNoMemory) ThrowAllocation("zBtree.Insert");
  ThrowIfReleaseFailed(failure);
  return result == Result::kDone ? 1 : -2;
}

int zBtree::Delete(char* key) {
  if (key == nullptr) return -1;
  WriteLock();
  HeapMemory memory(*body_);
  const Result result = Core(body_->root, memory).Delete(key);
  if (result == Result::kDone) --body_->itemCount;
  const ReleaseFailure failure = TakeReleaseFailure(*body_);
  WriteUnLock();
  // The only allocation of a deletion is the successor's key copy.
  if (result == Result::kNoMemory) ThrowAllocation("zBtree.NewNode");
  // The entry is already gone and the count lowered when this throws, so repeating the call would
  // return -1.
  ThrowIfReleaseFailed(failure);
  return result == Result::kDone ? 1 : -1;
}

int zBtree::Update(char* key, char* data) {
  if (key == nullptr || data == nullptr) return -1;
  WriteLock();
  int position;
  ZBTNODE* node;
  // Positions start at 1 and the arrays at 0, so position 3 is data[2]. The search result is
  // tested first because the position names an entry only when the key was found.
  const bool found = Search(key, &position, &node) && node->data[position - 1] != nullptr;
  // Overwrites the block in place. All blocks have the same size, so nothing is allocated or
  // released and this step cannot run out of memory.
  if (found) HeapMemory(*body_).CopyData(node->data[position - 1], data);
  WriteUnLock();
  return found ? 1 : -1;
}

int zBtree::Read(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  ReadLock();
  int position;
  ZBTNODE* node;
  const bool found = Search(key, &position, &node);
  if (found) CopyOut(*body_, {node, static_cast<uint32_t>(position - 1)}, nullptr, data);
  ReadUnLock();
  return found ? 1 : 0;
}

int zBtree::ReadFirst(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  ReadLock();
  ZBTNODE* root = body_->root;
  const bool found = root != nullptr && root->count != 0;
  if (found) CopyOut(*body_, {SearchLeftMost(root), 0}, key, data);
  ReadUnLock();
  return found ? 1 : 0;
}

int zBtree::ReadLast(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  ReadLock();
  ZBTNODE* root = body_->root;
  const bool found = root != nullptr && root->count != 0;
  if (found) {
    ZBTNODE* leaf = SearchRightMost(root);
    // The last key of a node is at count - 1: a leaf with 5 keys gives index 4.
    CopyOut(*body_, {leaf, leaf->count - 1}, key, data);
  }
  ReadUnLock();
  return found ? 1 : 0;
}

// The neighbour is found before anything is written, so key may be both the
// given key and the buffer that receives the neighbour's key.
int zBtree::ReadNext(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  ReadLock();
  HeapMemory memory(*body_);
  const zv::tree_core::Entry<ZBTNODE> entry = Core(body_->root, memory).Next(key);
  // The entry points into the tree, so it is copied before unlocking; a writer could free it
  // afterwards.
  if (entry) CopyOut(*body_, entry, key, data);
  ReadUnLock();
  return entry ? 1 : 0;
}

int zBtree::ReadPrev(char* key, char* data) {
  if (key == nullptr || data == nullptr) return 0;
  ReadLock();
  HeapMemory memory(*body_);
  const zv::tree_core::Entry<ZBTNODE> entry = Core(body_->root, memory).Prev(key);
  if (entry) CopyOut(*body_, entry, key, data);
  ReadUnLock();
  return entry ? 1 : 0;
}

bool zBtree::IsExist(char* key) {
  if (key == nullptr) return false;
  ReadLock();
  int position;
  ZBTNODE* node;
  const bool found = Search(key, &position, &node);
  ReadUnLock();
  return found;
}

char* zBtree::ReadAllData(unsigned long* count) {
  // The tree is only read, but the allocation changes liveBlocks, which needs the exclusive lock.
  // It also keeps itemCount and the walk in step.
  WriteLock();
  zBtreeBody& body = *body_;
  char* buffer = nullptr;
  bool failed = false;
  if (body.itemCount != 0) {
    // Both factors are 32-bit, so the product cannot wrap in 64 bits.
    const uint64_t bytes = uint64_t{body.itemCount} * body.dataSize;
    HeapMemory memory(body);
    buffer = bytes > SIZE_MAX ? nullptr : static_cast<char*>(memory.Allocate(static_cast<size_t>(bytes)));
    failed = buffer == nullptr;
    if (buffer != nullptr) {
      // GetAllItem uses its counter as the write index, so it starts from zero here. A caller's
      // total of 3 passed straight in would shift every block three places and run past the
      // buffer.
      unsigned long copied = 0;
      GetAllItem(body.root, buffer, &copied);
      if (count != nullptr) *count += copied;
    }
  }
  WriteUnLock();
  if (failed) ThrowAllocation("zBtree.ReadAllData");
  return buffer;
}

void zBtree::Free(char* buffer) {
  if (buffer == nullptr) return;
  WriteLock();
  // The buffer must come from an object sharing this body, since it goes back to this body's heap.
  HeapMemory(*body_).Release(buffer, "zBtree.Free");
  const ReleaseFailure failure = TakeReleaseFailure(*body_);
  WriteUnLock();
  ThrowIfReleaseFailed(failure);
}

// ---- The steps of the tree --------------------------------------------------

bool zBtree::Search(const char* key, int* position, ZBTNODE** node) const {
  HeapMemory memory(*body_);
  const Core::Place place = Core(body_->root, memory).Locate(key);
  *position = static_cast<int>(place.pos);
  *node = place.node;
  return place.found;
}

int zBtree::GetItem(ZBTNODE* node, const char* key) const {
  return static_cast<int>(zv::tree_core::FindSlot(node, key).pos);
}

void zBtree::GetAllItem(ZBTNODE* node, char* buffer, unsigned long* count) const {
  const uint32_t size = body_->dataSize;
  Core::InOrder(node, [&](const char*, const char* data) {
    // The running count picks the slot: with 8-byte blocks, the fourth is written at offset 24.
    if (size != 0) std::memcpy(buffer + static_cast<size_t>(*count) * size, data, size);
    ++*count;
  });
}

ZBTNODE* zBtree::SearchLeftMost(ZBTNODE* node) const { return zv::tree_core::LeftMostLeaf(node); }

ZBTNODE* zBtree::SearchRightMost(ZBTNODE* node) const { return zv::tree_core::RightMostLeaf(node); }

// Takes no lock and leaves itemCount alone; both are up to the caller, as in Delete.
bool zBtree::DeleteItem(ZBTNODE* node, const char* key, char** successorKey) {
  HeapMemory memory(*body_);
  return Core(body_->root, memory).DeleteItem(node, key, *successorKey);
}

void zBtree::Remove(ZBTNODE* node, int position) {
  HeapMemory memory(*body_);
  Core(body_->root, memory).Remove(node, static_cast<uint32_t>(position));
}

void zBtree::Successor(ZBTNODE* node, int position, char* successorKey) {
  HeapMemory memory(*body_);
  Core(body_->root, memory).Successor(node, static_cast<uint32_t>(position), successorKey);
}

void zBtree::ReBalance(ZBTNODE* node, int position) {
  HeapMemory memory(*body_);
  Core(body_->root, memory).ReBalance(node, static_cast<uint32_t>(position));
}

void zBtree::Combine(ZBTNODE* node, int position) {
  HeapMemory memory(*body_);
  Core(body_->root, memory).Combine(node, static_cast<uint32_t>(position));
}

void zBtree::MoveLeft(ZBTNODE* node, int position) {
  HeapMemory memory(*body_);
  Core(body_->root, memory).MoveLeft(node, static_cast<uint32_t>(position));
}

void zBtree::MoveRight(ZBTNODE* node, int position) {
  HeapMemory memory(*body_);
  // The position is passed on unchecked, and a negative one would wrap: -1 becomes 4294967295.
  Core(body_->root, memory).MoveRight(node, static_cast<uint32_t>(position));
}
