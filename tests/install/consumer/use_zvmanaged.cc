#include <zv/managed/decimal.h>

int main() {
  // 123.45 parsed, and rounded to one decimal: 123.4 (to even) and 123.5 differ.
  const zv::managed::Decimal value = zv::managed::Decimal::Parse("123.45");
  return value == zv::managed::Decimal(12345, 0, 0, false, 2) &&
                 zv::managed::Decimal::Compare(zv::managed::Decimal::Round(value, 1), value) != 0
             ? 0
             : 1;
}
