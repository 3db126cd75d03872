// Text columns: fixed-size byte ranges holding text in a caller-chosen
// encoding. Padded writes fill the unused tail with spaces; reads remove
// trailing white space. Strings are UTF-8.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/managed/encoding.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT StringHelper {
 public:
  using Encoding = zv::managed::Encoding;

  StringHelper() = delete;

  // -1 unless data holds a std::string; else 1 when its length in
  // characters (UTF-16 code units, as the managed runtime counts) is greater
  // than size, 0 when it fits.
  static int32_t Validate(const std::any& data, int32_t size);

  // The byte width of a column of size characters: the bytes encode needs
  // for size copies of 'a'.
  static int32_t GetByteCount(int32_t size, const Encoding& encode);
  static int32_t GetByteCount(std::string_view string, const Encoding& encode);

  // srcSize bytes at srcPos, decoded, trailing white space removed.
  static std::string Read(Bytes src, int32_t srcPos, int32_t srcSize, const Encoding& encode);
  // srcSize bytes at srcPtr, decoded, not trimmed; always true.
  static bool Read(std::string& rtnData, const uint8_t* srcPtr, int32_t srcSize, const Encoding& encode);
  // false (rtnData unchanged) when srcPos + srcSize passes the end of src;
  // else decoded and trimmed into rtnData, true.
  static bool Read(std::string& rtnData, Bytes src, int32_t srcPos, int32_t srcSize, const Encoding& encode);

  // Padded write of a column of dstSize bytes at dstPos: false (dst
  // unchanged) when the encoded text is longer than dstSize. The tail is
  // filled with 0x20 bytes; for big-endian UTF-16 with 16-bit units 0x0020
  // stored low byte first (0x20 0x00), an odd last byte left as it was.
  static bool Write(std::string_view srcData, const Encoding& encode, MutableBytes dst, int32_t dstPos,
                    int32_t dstSize);
  // Writes nothing and returns 0.
  static int32_t Write(std::string_view srcData, int32_t fullDataSize, MutableBytes dst, int32_t dstPos,
                       int32_t dstSize, const Encoding& encode);
  // The encoded text into the native buffer dst of count bytes, as
  // BinaryHelper::Copy (pointer form) does.
  static bool Write(std::string_view srcData, const Encoding& encode, uint8_t* dst, int32_t count,
                    uint8_t** rtnOffset);
  // All encoded bytes at dstPos, no padding; false when they do not fit.
  static bool Write(std::string_view srcData, const Encoding& encode, MutableBytes dst, int32_t dstPos);

  // As BinaryHelper::Compare and BinaryHelper::GetDifferenceSize.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);
  static int32_t GetDifferenceSize(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2,
                                   int32_t size2);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
