/*
 * Reads and writes years in caller buffers at a given position. The range is checked before the
 * address is formed and the year before any byte is put, so a refused year leaves the buffer
 * unchanged.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/YearHelper.h"

#include "year_forms.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

void YearHelper::Write4BytesYear(int32_t year, MutableBytes dst, int32_t dstPos) {
  detail::CheckRange(dst.size(), dstPos, 4);
  CheckFourByteYear(year);
  PutFourByteYear(year, dst.data() + dstPos);
}

void YearHelper::Write2BytesYear(int32_t year, MutableBytes dst, int32_t dstPos) {
  detail::CheckRange(dst.size(), dstPos, 2);
  CheckTwoByteYear(year);
  PutTwoByteYear(year, dst.data() + dstPos);
}

void YearHelper::Read4BytesYear(int32_t& year, Bytes src, int32_t srcPos) {
  detail::CheckRange(src.size(), srcPos, 4);
  year = GetFourByteYear(src.data() + srcPos);
}

// Two spaces give 0.
void YearHelper::Read2BytesYear(int32_t& year, Bytes src, int32_t srcPos) {
  detail::CheckRange(src.size(), srcPos, 2);
  year = GetTwoByteYear(src.data() + srcPos);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
