/*
 * Moves text between the ASCII bytes of native records and std::string, and holds the out-of-line
 * parts of the length checks for record fields.
 */
#include "record_text.h"

#include <cstring>

#include "zv/managed/encoding.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::detail {

using zv::managed::Encoding;

std::vector<uint8_t> AsciiBytes(std::string_view text) { return Encoding::ASCII().GetBytes(text); }

CBlock<char> CopyAsciiText(std::string_view text) {
  // Held in a local because CopyText receives only a view of these bytes.
  const std::vector<uint8_t> bytes = AsciiBytes(text);
  return CopyText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string ReadAsciiText(const char* name) {
  if (name == nullptr) return {};
  return ReadAsciiText(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
}

std::string ReadAsciiText(const uint8_t* bytes, size_t count) {
  if (count == 0) return {};
  return Encoding::ASCII().GetString(bytes, count);
}

void ThrowTooLong(const char* message) { throw zv::managed::ArgumentException(message); }

size_t SourceLength(const void* buffer, int64_t length, const char* field) {
  // Null is tested before the sign, so an absent buffer yields 0 even when its length field is
  // negative.
  if (buffer == nullptr) return 0;
  if (length < 0) throw zv::managed::ArgumentOutOfRangeException::ForParameter(field);
  return static_cast<size_t>(length);
}

}  // namespace Zentrova::Zvfh::ZvIsam::detail
