// The byte-string helpers. TCHAR is one byte in this library, so the TCHAR
// conversions are plain copies.
#include <cstdlib>
#include <cstring>

#include "pool.h"
#include "zvdstree.h"

namespace {

int32_t CopyWithin(const char* source, int32_t length, TCHAR* destination, int32_t capacity) {
  if (length == 0) return 1;
  // A negative length would be taken as a huge copy by memcpy.
  if (length < 0 || capacity < length || source == nullptr || destination == nullptr) return 0;
  std::memcpy(destination, source, static_cast<size_t>(length));
  return 1;
}

}  // namespace

extern "C" {

ZVDSTREE_API int32_t Char_To_TCHAR(const char* source, int32_t length, TCHAR* destination, int32_t capacity) noexcept {
  return CopyWithin(source, length, destination, capacity);
}

ZVDSTREE_API int32_t Char_To_TCHAR_Ex(const char* source, int32_t length, TCHAR* destination,
                                      int32_t capacity) noexcept {
  return CopyWithin(source, length, destination, capacity);
}

ZVDSTREE_API int32_t TCHAR_To_Char(MemPool* pool, const TCHAR* source, int32_t length, char** block,
                                   int32_t* outLength) noexcept {
  if (block == nullptr || outLength == nullptr) return 0;
  *block = nullptr;
  *outLength = 0;
  *outLength = length;
  if (length < 1 || source == nullptr) return 0;
  const size_t size = static_cast<size_t>(length);
  // A pool block is followed by zero bytes from rounding; a process-heap block
  // (freed with free()) is zero-filled but has no room beyond length.
  void* copy = pool != nullptr ? zv::dstree::PoolAllocate(pool, static_cast<uint32_t>(length)) : std::calloc(size, 1);
  if (copy == nullptr) return 0;
  std::memcpy(copy, source, size);
  *block = static_cast<char*>(copy);
  return 1;
}

// One function exported under two names.
ZVDSTREE_API int32_t GetCLen(const void* /*ignored*/, int32_t length) noexcept { return length; }
ZVDSTREE_API int32_t GetTLen(const void* ignored, int32_t length) noexcept __attribute__((alias("GetCLen")));

// A count of 0 touches nothing, so the pointers may then be null (the C
// library functions do not allow that).
ZVDSTREE_API int32_t ZvTmemcmp(const void* a, const void* b, uint32_t n) noexcept {
  return n == 0 ? 0 : std::memcmp(a, b, n);
}

ZVDSTREE_API void* ZvTmemcpy(void* destination, const void* source, uint32_t n) noexcept {
  return n == 0 ? destination : std::memcpy(destination, source, n);
}

ZVDSTREE_API void* ZvTmemset(void* destination, int32_t value, uint32_t n) noexcept {
  return n == 0 ? destination : std::memset(destination, value, n);
}

ZVDSTREE_API TCHAR* ZvTstrcat(TCHAR* destination, const TCHAR* source) noexcept {
  return std::strcat(destination, source);
}

// strcmp compares the bytes as unsigned char; callers test for exactly -1.
ZVDSTREE_API int32_t ZvTstrcmp(const TCHAR* a, const TCHAR* b, uint32_t /*ignored*/) noexcept {
  const int order = std::strcmp(a, b);
  return (order > 0) - (order < 0);
}

ZVDSTREE_API TCHAR* ZvTstrcpy(TCHAR* destination, const TCHAR* source) noexcept {
  return std::strcpy(destination, source);
}

ZVDSTREE_API uint32_t ZvTstrlen(const TCHAR* text) noexcept { return static_cast<uint32_t>(std::strlen(text)); }

}  // extern "C"
