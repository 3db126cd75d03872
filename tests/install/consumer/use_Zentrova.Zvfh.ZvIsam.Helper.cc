/*
 * Writes -123.45 into a seven-byte column, reads it back with the same precision and scale, and
 * exits with 0 if both values are equal.
 */
#include <Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h>

#include <cstdint>
#include <vector>

using namespace Zentrova::Zvfh::ZvIsam::Helper;

int main() {
  std::vector<uint8_t> column(7);
  zv::managed::Decimal value(12345, 0, 0, true, 2);  // -123.45
  if (!DecimalHelper::Write(value, MutableBytes(column), 0, 5, 2)) return 1;
  zv::managed::Decimal back;
  DecimalHelper::Read(back, Bytes(column), 0, 5, 2);
  return back == value ? 0 : 1;
}
