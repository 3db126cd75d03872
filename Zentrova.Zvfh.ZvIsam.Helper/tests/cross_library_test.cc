// Exceptions raised inside libZentrova.Zvfh.ZvIsam.Helper.so are caught here
// by their managed types and by every base type, although this program links
// a copy of the managed runtime of its own.
#include <gtest/gtest.h>

#include <functional>

#include "Zentrova/Zvfh/ZvIsam/Helper/BinaryHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/DateTimeHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/StringHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/YearHelper.h"
#include "support/raised.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

namespace m = zv::managed;

using zv_tests::CaughtAs;

// A single exception is caught in turn as its own type and as each base up to std::exception. This
// depends on both sides of the library boundary agreeing on the type information of the whole
// hierarchy.
TEST(CrossLibrary, OverflowByEveryBase) {
  std::vector<uint8_t> buf(3);
  // The buffer has three bytes, and writing 1000 into it is expected to overflow. The lambda runs
  // anew for each check below.
  const auto raise = [&] { DecimalHelper::Write(m::Decimal(1000), buf, 0, 3, 0); };
  std::string message;
  EXPECT_TRUE(CaughtAs<m::OverflowException>(raise, &message));
  EXPECT_EQ(message, "Value of 'data' overflow.");
  EXPECT_TRUE(CaughtAs<m::ArithmeticException>(raise));
  EXPECT_TRUE(CaughtAs<m::SystemException>(raise));
  EXPECT_TRUE(CaughtAs<m::Exception>(raise));
  EXPECT_TRUE(CaughtAs<std::exception>(raise));
  // An unrelated type must not match, which shows that CaughtAs does not simply accept every
  // exception.
  EXPECT_FALSE(CaughtAs<m::FormatException>(raise));
}

TEST(CrossLibrary, EveryKindTheCodecsRaise) {
  // Twenty bytes are too few for the int64_t written at position 15, which would end at 23.
  std::vector<uint8_t> buf(20);
  uint16_t u16;
  m::DateTime dt;
  // Each row pairs a call with the type expected to catch it. Year 2260, the first one beyond the
  // two-byte form, appears twice: once for the exact type and once for its argument base.
  struct Case {
    const char* name;
    std::function<void()> raise;
    // A plain function pointer is enough, because the instances of CaughtAs differ only in the
    // type they catch and not in their signature.
    bool (*caught)(const std::function<void()>&, std::string*);
  } cases[] = {
      {"general", [&] { NumberHelper::Read(u16, buf, 0); }, CaughtAs<m::Exception>},
      {"format", [&] { DateTimeHelper::GetByteCount(7, 0); }, CaughtAs<m::FormatException>},
      {"index", [&] { NumberHelper::Write(int64_t{1}, buf, 15); }, CaughtAs<m::IndexOutOfRangeException>},
      {"argument-out-of-range", [&] { YearHelper::Write2BytesYear(2260, buf, 0); },
       CaughtAs<m::ArgumentOutOfRangeException>},
      {"argument (base)", [&] { YearHelper::Write2BytesYear(2260, buf, 0); }, CaughtAs<m::ArgumentException>},
      {"date-time construction", [&] { DateTimeHelper::Read(dt, std::vector<uint8_t>(8, '9'), 0, 8, 0); },
       CaughtAs<m::DateTimeConstructionException>},
      {"divide by zero", [&] { NumberHelper::DivFloor(1, 0); }, CaughtAs<m::DivideByZeroException>},
      {"not supported", [&] { StringHelper::GetByteCount(1, m::Encoding::GetEncoding(4242)); },
       CaughtAs<m::NotSupportedException>},
      {"argument-null", [&] { BinaryHelper::Copy(std::vector<uint8_t>(1), nullptr, 1, nullptr); },
       CaughtAs<m::ArgumentNullException>},
  };
  // Only the type counts here, so no message is requested; the row name tells which kind failed.
  for (const Case& c : cases) EXPECT_TRUE(c.caught(c.raise, nullptr)) << c.name;
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
