/*
 * Copies text and bytes into malloc blocks, which free releases; the throwing text form wraps the
 * one that returns null.
 */
#include "base/heap_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zv::trans {

char* HeapCopy(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

char* HeapCopyOrThrow(std::string_view text) {
  char* copy = HeapCopy(text);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

uint8_t* HeapCopyOrThrow(std::span<const uint8_t> bytes) {
  // malloc(0) may return null, which the next line would take for a shortage.
  auto* copy = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (copy == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

}  // namespace zv::trans
