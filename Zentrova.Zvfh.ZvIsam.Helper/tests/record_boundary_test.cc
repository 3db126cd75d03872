// The errors of the record wrappers, raised inside
// libZentrova.Zvfh.ZvIsam.Helper.so, caught here by type, although this
// program links a copy of the managed runtime of its own.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "Zentrova/Zvfh/ZvIsam/Header.h"
#include "Zentrova/Zvfh/ZvIsam/IsamFile.h"
#include "Zentrova/Zvfh/ZvIsam/ZvMemory.h"
#include "support/raised.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

namespace m = zv::managed;

using zv_tests::CaughtAs;

// Some rows raise the same error twice, once caught as its own type and once as a base, to fix the
// inheritance as well: an index error must also be a SystemException, for example. In the path row
// the s suffix keeps the zero character inside the string; a plain literal would be cut to "a" and
// be accepted as a name.
TEST(RecordBoundary, EveryKindTheRecordsRaise) {
  using namespace std::string_literals;
  // Four bytes are too few for an index set, so parsing must stop with an error instead of reading
  // past the span.
  const std::vector<uint8_t> shortBlock{0x00, 0x40, 0, 0};
  struct Case {
    const char* name;
    std::function<void()> raise;
    // A catch clause needs its type at compile time, so each row carries its own instance of
    // CaughtAs. It returns false when some other type was raised, which the last check of this
    // test relies on.
    bool (*caught)(const std::function<void()>&, std::string*);
    // Null where just the type is pinned down. Rows with a text demand an exact match, so
    // rewording a message in the library breaks them.
    const char* message;
  } cases[] = {
      {"null reference", [] { Encrypt().Method(); }, CaughtAs<m::NullReferenceException>,
       "No encrypted algorithm defined"},
      {"null reference (disposed)", [] { RowSchema s; s.Dispose(); s.ColumnCount(); },
       CaughtAs<m::NullReferenceException>, nullptr},
      {"null reference (header without records)", [] { Header().MaxRowLength(); },
       CaughtAs<m::NullReferenceException>, nullptr},
      {"not supported", [] { Encrypt e; e.NativePointer()->method = 9; e.Method(); },
       CaughtAs<m::NotSupportedException>, "Encryption Algorithm is invalid. AlgorithmID: 9"},
      {"argument", [] { Encrypt().SetKey({}); }, CaughtAs<m::ArgumentException>, "Encrypted Key is null or Empty"},
      {"argument (limit)", [] { RowSchema(256, 0); }, CaughtAs<m::ArgumentException>,
       "ColumnCount exceeds ZvIsam Column Limit. ColumnCount: 256, ColumnLimit: 255"},
      {"argument (path)", [] { IsamFileInfo("d", "a\0b"s); }, CaughtAs<m::ArgumentException>, nullptr},
      {"argument null", [] { RowSchema{nullptr}; }, CaughtAs<m::ArgumentNullException>, nullptr},
      {"argument out of range", [] { ZvMemorySet(RowSchema()).GetMemory(0); },
       CaughtAs<m::ArgumentOutOfRangeException>, nullptr},
      {"argument out of range (base)", [] { ZvMemorySet(RowSchema()).GetMemory(0); },
       CaughtAs<m::ArgumentException>, nullptr},
      {"index out of range", [] { RowSchema(2, 0).SetColumnName(2, "x"); }, CaughtAs<m::IndexOutOfRangeException>,
       nullptr},
      {"system (base)", [] { RowSchema(2, 0).SetColumnName(2, "x"); }, CaughtAs<m::SystemException>, nullptr},
      {"fatal", [] { KeyDefSet k(uint16_t{33}); }, CaughtAs<std::runtime_error>, kKeyCountFatal},
      {"fatal (base)", [] { IndexSet(uint16_t{1}).SetMaxKeyLength(0, 2000); }, CaughtAs<std::exception>,
       kMaxKeyLengthFatal},
      {"key index", [] { IndexSet(uint16_t{1}).SetMaxKeyLength(1, 2); }, CaughtAs<std::out_of_range>, nullptr},
      {"truncated block", [&] { IndexSet{std::span<const uint8_t>(shortBlock)}; }, CaughtAs<std::out_of_range>,
       nullptr},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a text from an earlier row cannot satisfy a later one.
    std::string message;
    EXPECT_TRUE(c.caught(c.raise, &message)) << c.name;
    if (c.message) {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }
  // A managed error is not a fatal one.
  EXPECT_FALSE(CaughtAs<std::runtime_error>([] { Encrypt().Method(); }));
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
