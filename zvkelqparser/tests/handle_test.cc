// The handle, its private heap and the five exports.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "kelq_session.h"
#include "working_heap.h"
#include "zv/platform/fault.h"
#include "zvkelqparser.h"

namespace {

using zv::kelq::WorkingHeap;
using zv::kelq::testing::KelqSession;
using zv::kelq::testing::ParsedChain;

// Tests the heap's size accounting first and then the exported calls built on it: null arguments,
// limits, lifetimes and behaviour when allocations fail. Several tests share one pattern: note
// BytesInUse once the columns are in, parse, free the chain, and expect the same figure again.
// Fault tests arm a failure for a chosen allocation inside a narrow scope, so that set-up and the
// checks that allocate run without it.
TEST(WorkingHeapTest, RoundsToTheNextMultipleOfTwentyAbove) {
  // The result lies strictly above the input, so an exact multiple still gains a whole step: 19
  // gives 20, but 20 gives 40.
  const std::pair<size_t, size_t> cases[] = {{0, 20}, {1, 20}, {19, 20}, {20, 40}, {39, 40}, {40, 60}, {1000, 1020}};
  for (const auto& [n, rounded] : cases) EXPECT_EQ(WorkingHeap::RoundedSize(n), rounded) << n;
}

TEST(WorkingHeapTest, TotalFollowsRoundedSizesAndNeverGoesNegative) {
  auto heap = WorkingHeap::Create();
  ASSERT_NE(heap, nullptr);
  void* small = heap->Allocate(19);
  void* exact = heap->Allocate(20);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(exact, nullptr);
  // 19 counts as 20 and 20 counts as 40, together 60.
  EXPECT_EQ(heap->BytesInUse(), 60);
  // All 40 bytes of the rounded block must be zero, not just the 20 asked for.
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(static_cast<unsigned char*>(exact)[i], 0) << i;
  // The caller passes the size back and it is rounded again: 60 - 20 leaves 40.
  heap->Release(small, 19);
  EXPECT_EQ(heap->BytesInUse(), 40);
  heap->Release(nullptr, 500);
  EXPECT_EQ(heap->BytesInUse(), 40);
  // A caller that believes the block is larger than it is: the total stops
  // at 0, the block itself is still given back whole.
  heap->Release(exact, 5000);
  // 5000 rounds to 5020 against the 40 still counted; without the floor the total would be -4980.
  EXPECT_EQ(heap->BytesInUse(), 0);
  void* again = heap->Allocate(20);
  EXPECT_EQ(again, exact);  // the released block is reused
  heap->Release(again, 20);
  EXPECT_EQ(heap->BytesInUse(), 0);
}

TEST(WorkingHeapTest, ExhaustionGivesNullAndChargesNothing) {
  auto heap = WorkingHeap::Create();
  ASSERT_NE(heap, nullptr);
  // Armed only after Create has succeeded, so the first allocation to fail is the one under test.
  zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
  fault.schedule().FailNth(1);
  EXPECT_EQ(heap->Allocate(100), nullptr);
  EXPECT_EQ(heap->BytesInUse(), 0);
}

TEST(HandleTest, NullArgumentsGiveZero) {
  // A non-null start value that is never dereferenced: it shows that the failing call itself sets
  // the chain to null.
  KelqStatement* chain = reinterpret_cast<KelqStatement*>(8);
  EXPECT_EQ(ParseKelqQuery(nullptr, "a(1)", &chain), 0);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(AddColumnToParser(nullptr, "a", nullptr, 12, 4, 0, 0, 4, 0, 0, 0), 0);
  KelqParserHandle* handle = AllocKelqParserHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(AddColumnToParser(handle, nullptr, "alias", 12, 4, 0, 0, 4, 0, 0, 0), 0);
  EXPECT_EQ(ParseKelqQuery(handle, nullptr, &chain), 0);
  EXPECT_EQ(ParseKelqQuery(handle, "a(1)", nullptr), 0);
  EXPECT_EQ(FreeKelqStatement(nullptr), 0);
  KelqStatement* none = nullptr;
  // A pointer to a null chain also gives 0; freeing a real chain gives 1.
  EXPECT_EQ(FreeKelqStatement(&none), 0);
  FreeKelqParserHandle(handle);
  FreeKelqParserHandle(nullptr);
}

TEST(HandleTest, NoColumnsMeansEveryParseFails) {
  KelqParserHandle* handle = AllocKelqParserHandle();
  ASSERT_NE(handle, nullptr);
  for (const char* query : {"a(1)", "COUNT(r)", "SUM(a)"}) {
    // Set again for each query, so every failure has to clear it anew.
    KelqStatement* chain = reinterpret_cast<KelqStatement*>(8);
    EXPECT_EQ(ParseKelqQuery(handle, query, &chain), 0) << query;
    EXPECT_EQ(chain, nullptr);
  }
  FreeKelqParserHandle(handle);
}

TEST(HandleTest, StatementsOutliveTheHandle) {
  KelqStatement* chain = nullptr;
  {
    // The session ends with this inner scope, and the chain is read only afterwards.
    KelqSession session("a:17:5:2:10 t:12:4:0:4");
    chain = session.Parse("a(1..2)t(x)");
    ASSERT_NE(chain, nullptr);
  }
  EXPECT_EQ(chain->conditionCount, 2);
  // The column has 5 integer and 2 fractional digits, so 1 becomes 00001 followed by 00. The text
  // value below is padded with blanks to its length of 4.
  EXPECT_STREQ(chain->conditions[0].values[0].value1, "0000100");
  EXPECT_STREQ(chain->conditions[1].values[0].value1, "x   ");
  EXPECT_EQ(FreeKelqStatement(&chain), 1);
  EXPECT_EQ(chain, nullptr);
}

TEST(HandleTest, ColumnIndicesStopAt32767) {
  KelqParserHandle* handle = AllocKelqParserHandle();
  ASSERT_NE(handle, nullptr);
  // Fills indices 0 to 32767, the largest signed 16-bit value; the next column must be refused.
  for (int i = 0; i < 32768; ++i) {
    const std::string name = std::string("c").append(std::to_string(i));
    ASSERT_EQ(AddColumnToParser(handle, name.c_str(), nullptr, 17, 3, 0, 0, 3, 0, 0, 0), 1) << i;
  }
  EXPECT_EQ(AddColumnToParser(handle, "one_too_many", nullptr, 17, 3, 0, 0, 3, 0, 0, 0), 0);
  KelqStatement* chain = nullptr;
  ASSERT_EQ(ParseKelqQuery(handle, "c32767(5)", &chain), 1);
  ParsedChain owned(chain);
  // There is one range entry per column, with or without a condition, and the entry of the last
  // column points back to condition 0.
  EXPECT_EQ(chain->columnRangeCount, 32768);
  EXPECT_EQ(chain->conditions[0].column, 32767);
  EXPECT_EQ(chain->columnRanges[32767].conditionIndex, 0);
  FreeKelqParserHandle(handle);
}

// Bytes 1 to 7 stand for protected characters inside the parser; a query
// holding them could forge a quoted blank or an escaped quote.
TEST(HandleTest, ControlBytesInTheQueryAreRefused) {
  KelqSession session("t:12:4:0:4");
  for (char code = 1; code <= 7; ++code) {
    const std::string query = std::string("t(a") + code + "b)";
    EXPECT_EQ(session.Dump(query.c_str()), "parse failed\n") << int{code};
  }
  // The escape is byte 8, the first one past the refused range, and it must be accepted as
  // ordinary text.
  EXPECT_NE(session.Dump("t(a\bb)"), "parse failed\n");
}

TEST(HandleTest, EveryParseGivesItsWorkingMemoryBack) {
  KelqSession session("a:17:5:2:10 b:18:9:0:12 t:12:6:0:6 d:16:8:0:8 h:16:0:4:4");
  // Taken once the columns are added, so whatever they use is part of the baseline and only the
  // parse is measured.
  const int32_t baseline = session.handle()->heap->BytesInUse();
  for (const char* query : {"a(1..5&3..9)t(:x*?)d(Q1/2019)", "{a(1)SUM(a*b)} in a(2)SUM(a*b)", "a(1..2&5..9)",
                            "t('x',)", "SUM(a,b)", "h(10:00..11:00)", "zz(1)", "d(<2019)"}) {
    KelqStatement* chain = nullptr;
    // The result is ignored because the list includes queries that fail, such as zz(1) with its
    // unknown column; their working memory must come back too.
    ParseKelqQuery(session.handle(), query, &chain);
    FreeKelqStatement(&chain);
    EXPECT_EQ(session.handle()->heap->BytesInUse(), baseline) << query;
  }
}

// Every allocation of a parse, failed in turn: the parse fails cleanly (no
// chain, no leak, the heap balanced) or succeeds as without the fault.
TEST(HandleTest, ExhaustedHeapFailsTheParseCleanly) {
  KelqSession session("a:17:5:2:10 b:18:9:0:12 t:12:6:0:6 d:16:8:0:8");
  const char* query = "{a(1..5&3..9)t(:x*?,'y')d(Q1/2019..Q2/2019)SUM(a*-(b+1))} in a(2)SUM(a*-(b+1))";
  const std::string expected = session.Dump(query);
  ASSERT_NE(expected, "parse failed\n");
  const int32_t baseline = session.handle()->heap->BytesInUse();
  size_t failures = 0;
  // Once n exceeds the number of allocations the parse makes, no fault fires and the parse has to
  // succeed.
  for (uint64_t n = 1; n < 400; ++n) {
    KelqStatement* chain = nullptr;
    int32_t result;
    {
      // The scope ends right after the parse, so the dump and the release below run without the
      // fault.
      zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
      fault.schedule().FailNth(n);
      result = ParseKelqQuery(session.handle(), query, &chain);
    }
    EXPECT_EQ(session.handle()->heap->BytesInUse(), baseline) << n;
    if (result == 0) {
      EXPECT_EQ(chain, nullptr);
      ++failures;
    } else {
      ParsedChain owned(chain);
      // A parse that reports success despite the fault must give the complete result, not a
      // reduced one.
      EXPECT_EQ(zv::kelq::inspect::DumpText(chain), expected) << n;
    }
  }
  // Proves that the faults reached the parser; otherwise the loop could pass with successes alone.
  EXPECT_GT(failures, 10u);
  // The same session must still parse correctly after all those failures.
  EXPECT_EQ(session.Dump(query), expected);
}

TEST(HandleTest, AddColumnUnderExhaustionAddsNothing) {
  KelqParserHandle* handle = AllocKelqParserHandle();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AddColumnToParser(handle, "a", nullptr, 17, 3, 0, 0, 3, 0, 0, 0), 1);
  for (uint64_t n = 1; n <= 3; ++n) {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(n);
    // Both names are too long for a string's internal buffer, so adding them has to allocate and
    // the fault has something to hit.
    EXPECT_EQ(AddColumnToParser(handle, "a_long_column_name_beyond_small_strings", "another_long_alias_name", 17, 3,
                                0, 0, 3, 0, 0, 0),
              0)
        << n;
  }
  // Only the column added before the faults remains.
  EXPECT_EQ(handle->catalogue->size(), 1u);
  FreeKelqParserHandle(handle);
}

// Names and aggregates compare through the system fold table: a Turkish
// locale, whose lower case of 'I' is a dotless i, changes nothing.
TEST(HandleTest, HostLocaleDoesNotChangeCaseFolding) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
    setenv("LOCPATH", KELQ_LOCALE_DIR, 1);  // the copy compiled into the build tree
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no Turkish locale";
  }
  // Makes sure the locale really changes case conversion; under ordinary folding the rest would
  // prove nothing.
  ASSERT_NE(std::toupper('i'), 'I') << "this locale folds 'i' like the C locale";
  KelqSession session("a:17:5:0:5 id:12:4:0:4");
  ParsedChain min(session.Parse("a(1)min(a)"));
  ParsedChain named(session.Parse("ID(x)MIN(A)"));
  // Restored before the assertions, which can leave the test early.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(min);
  EXPECT_EQ(min->aggregateCode, KELQ_AGG_MIN);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->aggregateCode, KELQ_AGG_MIN);
  EXPECT_EQ(named->conditions[0].column, 1);
}

}  // namespace

namespace {

// The working buffers of the grammar have fixed limits; what is longer is
// refused, never cut, and values are padded to their column however long.
TEST(HandleTest, LongValuesAreRefusedOrKeptWhole) {
  KelqSession session("w:12:5000:0:5000 n:17:1998:1:2000 a:17:5:0:5");
  {
    // 1999 characters is the longest value accepted; it is padded to the column's 5000.
    const std::string value(1999, 'x');
    ParsedChain chain(session.Parse(("w(" + value + ")").c_str()));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->conditions[0].values[0].length1, 5000);
    EXPECT_EQ(std::string(chain->conditions[0].values[0].value1, 1999), value);
    EXPECT_EQ(chain->columnRanges[0].groups[0].upperLength, 5000);
  }
  EXPECT_FALSE(ParsedChain(session.Parse(("w(" + std::string(2000, 'x') + ")").c_str())));
  // The point counts towards the limit: 1000 + 1 + 999 is 2000, one too many.
  EXPECT_FALSE(ParsedChain(session.Parse(("w(" + std::string(1000, 'x') + "." + std::string(999, 'y') + ")").c_str())));
  {
    ParsedChain chain(session.Parse(("n(-" + std::string(1996, '9') + ".5)").c_str()));  // 1999 characters
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->conditions[0].values[0].length1, 1999);
    // The minus sign is carried by the last digit, raised by 64: '5' is 53 and becomes 117. The
    // stored length is thus 1998 integer digits plus 1 fractional digit, with no place for a sign.
    EXPECT_EQ(chain->conditions[0].values[0].value1[1998], '5' + 64);
  }
  // Grows from 1 by two characters a round and so lands exactly on 1999; one more "+a" makes 2001.
  std::string sum = "a";
  while (sum.size() < 1999) sum += "+a";  // 1999 characters: the longest argument
  EXPECT_TRUE(ParsedChain(session.Parse(("SUM(" + sum + ")").c_str())));
  EXPECT_FALSE(ParsedChain(session.Parse(("SUM(" + sum + "+a)").c_str())));
}

}  // namespace
