// Operands that must never go missing or come out malformed: an empty
// quoted value after a comparison operator, and numeric values holding
// bytes that are not digits. Every chain is checked by the structural
// validator (a dump with "INVALID" fails the case). Also the bounds of the
// query text: its maximum length and the working memory a long query takes.
#include <gtest/gtest.h>

#include <string>

#include "catalogue.h"
#include "kelq_session.h"

namespace {

using zv::kelq::testing::KelqSession;
using zv::kelq::testing::ParsedChain;

constexpr const char* kColumns =
    "a:17:5:2:10 b:18:9:0:12 c:19:7:4:12 w:12:12:0:12:text t:12:4:0:6 m:15:6:0:6 d:16:8:0:8 txt:12:0:0:0";

struct OperandCase {
  std::string query;
  const char* value;  // the first value line of the dump, or null when the parse fails
};

void ExpectCases(const KelqSession& session, const std::vector<OperandCase>& cases) {
  for (const OperandCase& c : cases) {
    const std::string dump = session.Dump(c.query.c_str());
    EXPECT_EQ(dump.find("INVALID"), std::string::npos) << c.query << "\n" << dump;
    if (c.value == nullptr) {
      EXPECT_EQ(dump, "parse failed\n") << c.query;
    } else {
      EXPECT_NE(dump.find(std::string("    value 0: ") + c.value + "\n"), std::string::npos) << c.query << "\n"
                                                                                              << dump;
    }
  }
}

// '' is a value (a blank once decoded), wherever it is written: an operator
// in front of it, or escaped quotes around nothing, keep it as the
// comparison's operand. Columns whose rules refuse a blank fail the parse.
TEST(OperandTest, EmptyQuotedValueAfterAnOperatorIsTheOperand) {
  const KelqSession session(kColumns);
  ExpectCases(session, {
      // found by the fuzzer: comparison 6 had no value 1
      {"w(>'':0)", "cmp=6 conj=255 v1=\" \" v2=null v3=\"0???????????\" {(1,0,1)}"},
      {"w(>'' : 0 )", "cmp=6 conj=255 v1=\" \" v2=null v3=\"0???????????\" {(1,0,1)}"},
      {"t(<'':a)", "cmp=5 conj=255 v1=null v2=\" \" v3=\"a?????\" {(1,0,1)}"},
      {"w(<'':'')", "cmp=5 conj=255 v1=null v2=\" \" v3=\" \" {(1,0,1)}"},
      {"w(>'')", "cmp=6 conj=255 v1=\" \" v2=null"},
      {"w(<'')", "cmp=5 conj=255 v1=null v2=\" \""},
      {"w(>' ')", "cmp=6 conj=255 v1=\" \" v2=null"},
      {"t(>'')", "cmp=6 conj=255 v1=\" \" v2=null"},
      {"w('')", "cmp=1 conj=255 v1=\" \" v2=null"},  // the same value without an operator
      {"w(\\'\\')", "cmp=1 conj=255 v1=\" \" v2=null"},
      {"w(>\\'\\')", "cmp=6 conj=255 v1=\" \" v2=null"},
      {"w(>''&<'z')", "cmp=6 conj=1 v1=\" \" v2=null"},
      // Quotes the value reader did not take (after an operator, or
      // escaped) are only removed: what they enclose is not protected, so
      // edge blanks are trimmed and '*' and '?' stay wildcards, which values
      // 1 and 2 refuse and patterns keep.
      {"w(>' a ')", "cmp=6 conj=255 v1=\"a           \" v2=null"},
      {"w(\\' a \\')", "cmp=1 conj=255 v1=\"a           \" v2=null"},
      {"w(>'a?')", nullptr},
      {"w(>'a*')", nullptr},
      {"w(\\'a*\\')", nullptr},
      {"w(\\'a?\\')", nullptr},
      {"w(:\\'a*\\')", "cmp=0 conj=255 v1=null v2=null v3=\"a*??????????\" {(1,0,1) (3,1,1)}"},
      {"w(:\\'a?\\')", "cmp=0 conj=255 v1=null v2=null v3=\"a???????????\" {(1,0,1) (2,1,1)}"},
      // the same pattern read as quoted: the star is a literal
      {"w(:'a*')", "cmp=0 conj=255 v1=null v2=null v3=\"a*??????????\" {(1,0,2)}"},
      // a blank is longer than a text column of length 0, and no number,
      // year-month or date
      {"txt(>'')", nullptr},
      {"txt('')", nullptr},
      {"a(>'')", nullptr},
      {"a(<'')", nullptr},
      {"b(>'':1)", nullptr},
      {"m(>'')", nullptr},
      {"d(>'')", nullptr},
  });
}

// A numeric value is a number, and a numeric pattern (values 3 and 4)
// holds digits, wildcards and one '.'; any other byte fails the value. The
// key is always size + scale bytes.
TEST(OperandTest, NumericValuesHoldOnlyDigitsAndWildcards) {
  const KelqSession session(kColumns);
  ExpectCases(session, {
      // found by the fuzzer: the negative mark turned 0xC0 into a terminator
      {"b(:-\xC0)", nullptr},
      {"b(::-\xC0)", nullptr},
      {"b(1..2:-\xC0)", nullptr},
      {"a(:1-\xC0)", nullptr},
      {"c(::-\xFF)", nullptr},
      {"b(:-\xB9)", nullptr},
      {"b(:\xC0)", nullptr},
      {"b(-\xC0)", nullptr},
      {"b(:x)", nullptr},
      {"b(:1x)", nullptr},
      {"b(:E1)", nullptr},
      {"b(:1 2)", nullptr},
      {"b(:' 5')", nullptr},
      {"b(:'')", nullptr},
      {"b(:-)", nullptr},
      {"b(:.)", nullptr},
      {"b(:1.2.3)", nullptr},
      {"b(:1*)", "cmp=0 conj=255 v1=null v2=null v3=\"00000001*\" {(1,0,1) (3,1,1)}"},
      {"b(:*)", "cmp=0 conj=255 v1=null v2=null v3=\"00000000*\" {(3,0,1)}"},
      {"b(:-1*)", "cmp=0 conj=255 v1=null v2=null v3=\"00000001j\" {(1,0,2) (3,2,1)}"},
      {"b(:'1?')", "cmp=0 conj=255 v1=null v2=null v3=\"00000001?\" {(1,0,2)}"},
      {"b(:E'5')", "cmp=0 conj=255 v1=null v2=null v3=\"000000005\" E {(1,0,1)}"},
      {"b(:1e3)", "cmp=0 conj=255 v1=null v2=null v3=\"000001000\" {(1,0,3)}"},
      {"b(:12.5)", "cmp=0 conj=255 v1=null v2=null v3=\"000000012\" {(1,0,4)}"},
      {"c(:-1.5)", "cmp=0 conj=255 v1=null v2=null v3=\"0000001500p\" {(1,0,4)}"},
  });
}

std::string Repeat(const std::string& piece, size_t length, const std::string& last = "") {
  std::string text;
  while (text.size() + piece.size() + last.size() <= length) text += piece;
  return text + last;
}

TEST(QueryLengthTest, LongerThanTheMaximumFailsBeforeAnyMemoryIsTaken) {
  const KelqSession session(kColumns);
  std::string query = Repeat("{b(1)} in ", KELQ_MAX_QUERY_LENGTH - 4, "b(1)");
  query.insert(0, KELQ_MAX_QUERY_LENGTH - query.size(), ' ');
  ASSERT_EQ(query.size(), size_t{KELQ_MAX_QUERY_LENGTH});
  EXPECT_TRUE(ParsedChain(session.Parse(query.c_str())));

  query += " ";
  auto& heap = *session.handle()->heap;
  heap.ResetPeak();
  const int32_t before = heap.BytesInUse();
  EXPECT_FALSE(ParsedChain(session.Parse(query.c_str())));
  EXPECT_EQ(heap.PeakBytesInUse(), before);
}

// Working memory follows the text, not the number of items or statements
// in it: a second condition on a column fails as it is read, and a chain
// keeps only the statement before the one being read.
TEST(QueryLengthTest, WorkingMemoryGrowsWithTheTextOnly) {
  const KelqSession session(kColumns);
  auto peak_of = [&](const std::string& query, bool parses) {
    auto& heap = *session.handle()->heap;
    heap.ResetPeak();
    EXPECT_EQ(static_cast<bool>(ParsedChain(session.Parse(query.c_str()))), parses);
    return static_cast<double>(heap.PeakBytesInUse() - heap.BytesInUse());
  };
  for (const auto& [piece, last, parses] : {std::tuple<std::string, std::string, bool>{"a(1)", "", false},
                                            {"{a(1)b(2)} in ", "a(1)", true},
                                            {"{a(1)SUM(b)} in ", "a(1)SUM(b)", true}}) {
    const std::string small = Repeat(piece, 16 * 1024, last);
    const std::string large = Repeat(piece, 256 * 1024, last);
    const double growth = (peak_of(large, parses) - peak_of(small, parses)) / double(large.size() - small.size());
    EXPECT_LT(growth, 4.0) << piece << ": working bytes per added byte of text";
  }
}

}  // namespace
