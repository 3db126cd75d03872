/*
 * Converts strings to and from columns of encoded bytes, and measures and compares them. The
 * fixed-size Write fills the unused end of a column with padding, and the reads that go through
 * DecodeTrimmed strip trailing white space again, so white space at the end of the original text
 * does not survive. The pointer forms and the Write without a size handle just the encoded bytes,
 * with no padding or trimming. Comparison is handed to BinaryHelper and works on stored bytes, not
 * on decoded text.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/StringHelper.h"

#include <cstring>
#include <limits>
#include <vector>

#include "Zentrova/Zvfh/ZvIsam/Helper/BinaryHelper.h"
#include "zv/managed/any_value.h"
#include "zv/managed/exceptions.h"
#include "zv/managed/text.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using zv::managed::ArgumentNullException;
using zv::managed::ArgumentOutOfRangeException;

int32_t ToInt32Count(size_t count) {
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw zv::managed::OverflowException();
  return static_cast<int32_t>(count);
}

// Expects a range the caller has already checked: negative values would become huge sizes in the
// casts.
std::string DecodeTrimmed(Bytes src, int32_t srcPos, int32_t srcSize, const zv::managed::Encoding& encode) {
  std::string text = encode.GetString(src.subspan(static_cast<size_t>(srcPos), static_cast<size_t>(srcSize)));
  zv::managed::TrimEndWhiteSpace(text);
  return text;
}

}  // namespace

int32_t StringHelper::Validate(const std::any& data, int32_t size) {
  if (!zv::managed::IsOfType<std::string>(data)) return kNotOfColumnType;
  // Length is counted in UTF-16 units, so a character outside the basic plane counts as 2. Five
  // units against a size of 4 give kTooLong.
  const size_t length = zv::managed::Utf16Length(std::any_cast<const std::string&>(data));
  return static_cast<int64_t>(length) > size ? kTooLong : kFits;
}

int32_t StringHelper::GetByteCount(int32_t size, const Encoding& encode) {
  if (size < 0) throw ArgumentOutOfRangeException::ForParameter("size");
  // Measures a sample of size letters 'a', so the result is no upper bound for other characters:
  // size 10 gives 10 bytes in ASCII and 20 in UTF-16.
  return GetByteCount(std::string(static_cast<size_t>(size), 'a'), encode);
}

int32_t StringHelper::GetByteCount(std::string_view string, const Encoding& encode) {
  return ToInt32Count(encode.GetByteCount(string));
}

std::string StringHelper::Read(Bytes src, int32_t srcPos, int32_t srcSize, const Encoding& encode) {
  detail::CheckRange(src.size(), srcPos, srcSize);
  return DecodeTrimmed(src, srcPos, srcSize, encode);
}

bool StringHelper::Read(std::string& rtnData, const uint8_t* srcPtr, int32_t srcSize, const Encoding& encode) {
  if (srcSize < 0) throw ArgumentOutOfRangeException::ForParameter("srcSize");
  // A null pointer is accepted for zero bytes only.
  if (srcPtr == nullptr && srcSize > 0) throw ArgumentNullException::ForParameter("srcPtr");
  rtnData = encode.GetString(srcPtr, static_cast<size_t>(srcSize));
  return true;
}

bool StringHelper::Read(std::string& rtnData, Bytes src, int32_t srcPos, int32_t srcSize, const Encoding& encode) {
  if (srcPos < 0 || srcSize < 0) throw zv::managed::IndexOutOfRangeException();
  // Added in 64 bits, since srcPos 2147483647 plus 1 would overflow int32_t. A column that runs
  // past the buffer gives false and leaves rtnData alone, whereas negative arguments throw.
  if (static_cast<int64_t>(srcPos) + srcSize > static_cast<int64_t>(src.size())) return false;
  rtnData = DecodeTrimmed(src, srcPos, srcSize, encode);
  return true;
}

bool StringHelper::Write(std::string_view srcData, const Encoding& encode, MutableBytes dst, int32_t dstPos,
                         int32_t dstSize) {
  // Encoded apart first: a column is either written whole or not at all.
  const std::vector<uint8_t> bytes = encode.GetBytes(srcData);
  // Comes before the range check, so text that does not fit gives false whatever dstPos is. This
  // also keeps the subtraction for rest from wrapping below zero.
  if (static_cast<int64_t>(dstSize) < static_cast<int64_t>(bytes.size())) return false;
  detail::CheckRange(dst.size(), dstPos, dstSize);
  uint8_t* column = dst.data() + dstPos;
  if (!bytes.empty()) std::memcpy(column, bytes.data(), bytes.size());
  // "abc" in ASCII with dstSize 5 takes 3 bytes, leaving 2 to be filled with 0x20.
  const size_t rest = static_cast<size_t>(dstSize) - bytes.size();
  uint8_t* tail = column + bytes.size();
  if (encode.CodePage() == Encoding::kUtf16BigEndian) {
    // The pad unit 0x0020 is stored low byte first even here; it reads back
    // as U+2000, which is white space and trimmed like a space.
    for (size_t i = 0; i + 1 < rest; i += 2) {
      tail[i] = 0x20;
      tail[i + 1] = 0x00;
    }
  } else if (rest > 0) {
    std::memset(tail, 0x20, rest);
  }
  return true;
}

int32_t StringHelper::Write(std::string_view, int32_t, MutableBytes, int32_t, int32_t, const Encoding&) { return 0; }

bool StringHelper::Write(std::string_view srcData, const Encoding& encode, uint8_t* dst, int32_t count,
                         uint8_t** rtnOffset) {
  // The cast below would turn a negative count into a huge capacity.
  if (count < 0) throw ArgumentOutOfRangeException::ForParameter("count");
  return BinaryHelper::Copy(encode.GetBytes(srcData), dst, static_cast<uint32_t>(count), rtnOffset);
}

bool StringHelper::Write(std::string_view srcData, const Encoding& encode, MutableBytes dst, int32_t dstPos) {
  return BinaryHelper::Copy(encode.GetBytes(srcData), dst, dstPos);
}

int32_t StringHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  return BinaryHelper::Compare(buf1, pos1, size1, buf2, pos2, size2);
}

int32_t StringHelper::GetDifferenceSize(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2,
                                        int32_t size2) {
  return BinaryHelper::GetDifferenceSize(buf1, pos1, size1, buf2, pos2, size2);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
