/*
 * Hands out zeroed memory from private heaps and from standalone page mappings. A heap rounds a
 * request up to a size class, takes a block from that class's free list or carves one from the
 * current chunk, and gives requests above 1 MiB their own mapping. A 16-byte header before each
 * heap block records its state, class and owner, which is how a release finds its way back. The
 * heap's mutex guards its lists, chunks and totals, while regions share one process-wide map and
 * mutex.
 */
#include "zv/platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "zv/platform/fault.h"

namespace zv::platform {
namespace {

constexpr uint32_t kLiveMagic = 0x5A564850;  // block handed out
constexpr uint32_t kFreeMagic = 0x5A564846;  // block on a free list
constexpr size_t kHeaderBytes = 16;
constexpr size_t kSmallStep = 16;
constexpr size_t kSmallLimit = 1024;               // classes 1..64 in steps of 16
constexpr size_t kMediumLimit = size_t{1} << 20;   // then powers of two up to 1 MiB
constexpr uint32_t kSmallClasses = kSmallLimit / kSmallStep;
constexpr uint32_t kClassCount = kSmallClasses + 11;  // 2 KiB .. 1 MiB
constexpr uint32_t kLargeClass = 0xFFFF;
constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kMaxChunk = 4 * 1024 * 1024;

struct BlockHeader {
  uint32_t magic;
  uint32_t size_class;
  const void* owner;
};
static_assert(sizeof(BlockHeader) == kHeaderBytes);

// Zero bytes still get class 1, so an empty request yields a distinct block. Above the small
// limit, 1500 has a bit width of 11 for n - 1 and lands in class 65; 2049 has 12 and lands in
// class 66.
uint32_t ClassOf(size_t n) {
  if (n <= kSmallLimit) return n == 0 ? 1 : static_cast<uint32_t>((n + kSmallStep - 1) / kSmallStep);
  if (n > kMediumLimit) return kLargeClass;
  // 1025..2048 -> 65, 2049..4096 -> 66, ...
  return kSmallClasses + static_cast<uint32_t>(std::bit_width(n - 1) - 11) + 1;
}

// Inverse of ClassOf: class 3 holds 48 bytes, class 65 holds 1 << 11 = 2048.
size_t CapacityOf(uint32_t size_class) {
  if (size_class <= kSmallClasses) return size_class * kSmallStep;
  return size_t{1} << (size_class - kSmallClasses + 10);
}

size_t PageRound(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

void* MapZeroed(size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) - kHeaderBytes);
}

// Enters a fresh mapping into the bookkeeping that remembers it. When the
// bookkeeping cannot grow, the mapping is given back and the allocation fails
// with null like any other exhaustion, instead of throwing.
template <class Enter>
bool Remember(void* base, size_t length, Enter enter) {
  try {
    enter();
    return true;
  } catch (const std::bad_alloc&) {
    munmap(base, length);
    return false;
  }
}

}  // namespace

// The link is stored in the user bytes of a released block, so the header stays intact for
// Validate.
struct PrivateHeap::FreeBlock {
  FreeBlock* next;
};

std::unique_ptr<PrivateHeap> PrivateHeap::Create(size_t initial_bytes) {
  if (AllocationFaults().ShouldFail()) return nullptr;
  const size_t first = std::clamp(PageRound(std::max(initial_bytes, kMinChunk)), kMinChunk, kMaxChunk);
  std::unique_ptr<PrivateHeap> heap(new PrivateHeap(first));
  // Declared after the heap, so a failed return unlocks the mutex before the heap that contains it
  // is destroyed.
  std::lock_guard lock(heap->mutex_);
  if (heap->CarveLocked(0) == nullptr && heap->chunks_.empty()) return nullptr;
  return heap;
}

// One slot more than there are classes lets the class number index the lists directly; slot 0
// stays empty.
PrivateHeap::PrivateHeap(size_t first_chunk) : free_lists_(kClassCount + 1, nullptr), next_chunk_(first_chunk) {}

PrivateHeap::~PrivateHeap() {
  for (const Chunk& chunk : chunks_) munmap(chunk.base, chunk.length);
  for (const auto& [header, length] : large_) munmap(header, length);
}

// Takes block_bytes from the current chunk, mapping a new chunk when the
// current one is too small. block_bytes 0 only makes sure a chunk exists.
void* PrivateHeap::CarveLocked(size_t block_bytes) {
  if (bump_ == nullptr || static_cast<size_t>(bump_end_ - bump_) < block_bytes) {
    // An oversized block gets a chunk large enough for it. The unused tail of the old chunk is not
    // carved again, since the bump pointers move to the new one.
    const size_t length = std::max(next_chunk_, PageRound(block_bytes));
    void* base = MapZeroed(length);
    if (base == nullptr || !Remember(base, length, [&] { chunks_.push_back({base, length}); })) return nullptr;
    reserved_ += length;
    bump_ = static_cast<char*>(base);
    bump_end_ = bump_ + length;
    // Doubling keeps the number of mappings low as the heap grows: 64 KiB, 128 KiB and so on, up
    // to 4 MiB.
    next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  }
  char* block = bump_;
  bump_ += block_bytes;
  return block;
}

void* PrivateHeap::Allocate(size_t n) {
  if (AllocationFaults().ShouldFail()) return nullptr;
  const uint32_t size_class = ClassOf(n);
  if (size_class == kLargeClass) return AllocateLarge(n);
  const size_t capacity = CapacityOf(size_class);

  BlockHeader* header;
  bool recycled = false;
  {
    std::lock_guard lock(mutex_);
    if (FreeBlock* block = free_lists_[size_class]) {
      free_lists_[size_class] = block->next;
      header = HeaderOf(block);
      recycled = true;
    } else {
      header = static_cast<BlockHeader*>(CarveLocked(kHeaderBytes + capacity));
      if (header == nullptr) return nullptr;
    }
    // Set under the mutex because Release checks and changes the mark under it as well.
    header->magic = kLiveMagic;
  }
  header->size_class = size_class;
  header->owner = this;
  void* user = reinterpret_cast<char*>(header) + kHeaderBytes;
  // A carved block comes from a fresh anonymous mapping and is already zero. A recycled one holds
  // old data and the free-list link, so its whole capacity is cleared, not just n bytes.
  if (recycled) std::memset(user, 0, capacity);
  return user;
}

void* PrivateHeap::AllocateLarge(size_t n) {
  // Tested by subtraction, because adding the header to a size near SIZE_MAX would wrap to a tiny
  // length.
  if (n > SIZE_MAX - kHeaderBytes - 4096) return nullptr;
  const size_t length = PageRound(n + kHeaderBytes);
  void* base = MapZeroed(length);
  if (base == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(base);
  header->magic = kLiveMagic;
  header->size_class = kLargeClass;
  header->owner = this;
  std::lock_guard lock(mutex_);
  if (!Remember(base, length, [&] { large_.emplace(base, length); })) return nullptr;
  reserved_ += length;
  return static_cast<char*>(base) + kHeaderBytes;
}

bool PrivateHeap::ReleaseLarge(void* header) {
  size_t length;
  {
    std::lock_guard lock(mutex_);
    auto it = large_.find(header);
    if (it == large_.end()) return false;
    length = it->second;
    // The entry goes before the mapping does. Once munmap returns, another thread may be given the
    // same address and enter it in the map.
    large_.erase(it);
    reserved_ -= length;
  }
  return munmap(header, length) == 0;
}

bool PrivateHeap::Release(void* block) {
  // User addresses are multiples of 16: chunks start on a page boundary, and the header and each
  // capacity are multiples of 16. The header lies just before the block, so the pointer must have
  // readable memory there.
  if (block == nullptr || reinterpret_cast<uintptr_t>(block) % kSmallStep != 0) return false;
  BlockHeader* header = HeaderOf(block);
  if (header->owner != this || header->magic != kLiveMagic) return false;
  if (header->size_class == kLargeClass) return ReleaseLarge(header);
  if (header->size_class == 0 || header->size_class > kClassCount) return false;
  std::lock_guard lock(mutex_);
  if (header->magic != kLiveMagic) return false;  // a racing double release
  header->magic = kFreeMagic;
  auto* free_block = static_cast<FreeBlock*>(block);
  // Pushes onto the front, so the block released last is the next one reused in its class.
  free_block->next = free_lists_[header->size_class];
  free_lists_[header->size_class] = free_block;
  return true;
}

size_t PrivateHeap::Capacity(const void* block) const {
  const BlockHeader* header = HeaderOf(block);
  if (header->size_class != kLargeClass) return CapacityOf(header->size_class);
  std::lock_guard lock(mutex_);
  auto it = large_.find(const_cast<BlockHeader*>(header));
  // Reports the page-rounded room, not the size asked for: with 4096-byte pages, a request of
  // 2000000 maps 2002944 bytes and gives 2002928.
  return it == large_.end() ? 0 : it->second - kHeaderBytes;
}

// Walks the free lists only; live blocks and large mappings are not examined.
bool PrivateHeap::Validate() const {
  std::lock_guard lock(mutex_);
  for (uint32_t size_class = 1; size_class <= kClassCount; ++size_class) {
    for (FreeBlock* block = free_lists_[size_class]; block != nullptr; block = block->next) {
      const BlockHeader* header = HeaderOf(block);
      if (header->magic != kFreeMagic || header->owner != this || header->size_class != size_class) return false;
    }
  }
  return true;
}

size_t PrivateHeap::ReservedBytes() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

namespace {

std::mutex& RegionMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<void*, size_t>& Regions() {
  static std::unordered_map<void*, size_t> regions;
  return regions;
}

}  // namespace

void* RegionAllocate(size_t n) {
  // The upper bound also keeps PageRound from overflowing.
  if (n == 0 || n > SIZE_MAX / 2 || AllocationFaults().ShouldFail()) return nullptr;
  const size_t length = PageRound(n);
  void* base = MapZeroed(length);
  if (base == nullptr) return nullptr;
  std::lock_guard lock(RegionMutex());
  if (!Remember(base, length, [&] { Regions().emplace(base, length); })) return nullptr;
  return base;
}

// Accepts only the exact address that RegionAllocate returned. The entry is erased before
// unmapping, so a reused address cannot collide with a stale one.
bool RegionRelease(void* block) {
  size_t length;
  {
    std::lock_guard lock(RegionMutex());
    auto it = Regions().find(block);
    if (it == Regions().end()) return false;
    length = it->second;
    Regions().erase(it);
  }
  return munmap(block, length) == 0;
}

}  // namespace zv::platform
