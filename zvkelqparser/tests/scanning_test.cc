// Preparation and scanning: the scanner, the value reader, the '@'
// qualifier, item markers, cutting and the rewriting passes.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "alias_table.h"
#include "prepare.h"
#include "qualifiers.h"
#include "scanner.h"
#include "value_reader.h"

namespace {

using namespace zv::kelq;

std::pmr::memory_resource* Memory() { return std::pmr::new_delete_resource(); }

// Delimiters come from two sets: the comma ends the first token only because that call names it,
// while ')' belongs to the constructor's set.
TEST(ScannerTest, TokensStopAtDelimitersAndTheEnd) {
  Scanner scanner("ab, c)", ".(:)", /*keep_blanks=*/false);
  WString token(Memory());
  EXPECT_EQ(scanner.NextToken(token, 100, ","), ',');
  EXPECT_EQ(token, "ab");
  EXPECT_EQ(scanner.NextToken(token, 100), ')');
  EXPECT_EQ(token, "c");  // blanks dropped
  // The end of the text is reported once, as delimiter 0 with an empty token; only the call after
  // that gives kNoToken.
  EXPECT_EQ(scanner.NextToken(token, 100), 0);
  EXPECT_EQ(token, "");
  EXPECT_EQ(scanner.NextToken(token, 100), Scanner::kNoToken);
}

// Four characters and the ')' need room for 5, so a maximum of 4 is refused. The refusal keeps
// both the old token and the position, which is why the same scanner can try again with a larger
// maximum.
TEST(ScannerTest, MaximumCountsTheDelimiterAndFailsWithoutMoving) {
  Scanner scanner("abcd)", "", /*keep_blanks=*/true);
  WString token("old", Memory());
  EXPECT_EQ(scanner.NextToken(token, 4, ")"), Scanner::kNoToken);
  EXPECT_EQ(token, "old");
  EXPECT_EQ(scanner.Position(), 0u);
  EXPECT_EQ(scanner.NextToken(token, 5, ")"), ')');
  EXPECT_EQ(token, "abcd");
}

TEST(ScannerTest, PeekTakeUngetAdvance) {
  Scanner scanner("x  ,  y", "", /*keep_blanks=*/true);
  WString token(Memory());
  EXPECT_EQ(scanner.PeekNonBlank(), 'x');
  EXPECT_EQ(scanner.Position(), 0u);
  EXPECT_EQ(scanner.NextToken(token, 10, ","), ',');
  EXPECT_EQ(token, "x  ");
  scanner.Unget();  // the token started at 0: nothing to return to
  EXPECT_EQ(scanner.Position(), 4u);
  EXPECT_EQ(scanner.NextToken(token, 10, ","), 0);
  scanner.Unget();
  EXPECT_EQ(scanner.Position(), 4u);
  EXPECT_EQ(scanner.TakeNonBlank(), 'y');
  EXPECT_EQ(scanner.TakeNonBlank(), -1);
  // Taking 'y' left the position at 7, the length of the text: one step further is refused, three
  // back give 4.
  EXPECT_FALSE(scanner.Advance(1));
  EXPECT_TRUE(scanner.Advance(-3));
  EXPECT_EQ(scanner.Position(), 4u);
  EXPECT_FALSE(scanner.SetPosition(8));
}

struct ValueCase {
  const char* text;
  const char* delimiters;
  // When set, an E directly before a quote is reported in e_prefix; when clear, it is dropped from
  // the value without being reported.
  bool want_e;
  const char* value;
  int end;
  bool quoted;
  bool e_prefix;
};

// A single '.' between digits belongs to the value although '.' is in the delimiter set, but two
// end it, even with blanks between: "1.5.7," is read whole, "1..5)" gives "1" and '.'. Blanks
// after a closing quote are skipped and the next character is the end, delimiter or not, like the
// y in "'x'y". A quote that never closes is dropped and the value counts as unquoted.
TEST(ValueReaderTest, ValueEndsAtADelimiterAndQuotesProtectWhatTheyHold) {
  // Quoted edge blanks and wildcards are replaced by marks of one byte each; quotes around
  // nothing, or around blanks only, give the single kQuotedEmpty mark.
  const std::string quoted_blank{kQuotedEdgeBlank, 'a', kQuotedEdgeBlank};
  const std::string protected_marks{'a', kQuotedQuestion, kQuotedStar};
  const std::string empty(1, kQuotedEmpty);
  const ValueCase cases[] = {
      {"abc)", ":),|&^.", false, "abc", ')', false, false},
      {"1.5)", ":),|&^.", false, "1.5", ')', false, false},
      {"1.5.7,", ":),|&^.", false, "1.5.7", ',', false, false},
      {"1..5)", ":),|&^.", false, "1", '.', false, false},
      {"1 . . 5)", ":),|&^.", false, "1 ", '.', false, false},
      {"'a?*' )", ":),|&^.", false, protected_marks.c_str(), ')', true, false},
      {"' a ')", ":),|&^.", false, quoted_blank.c_str(), ')', true, false},
      {"'   ')", ":),|&^.", false, empty.c_str(), ')', true, false},
      {"'')", ":),|&^.", false, empty.c_str(), ')', true, false},
      {"E'x*')", "),&^|", true, "x\x05", ')', true, true},
      {"e'x')", "),&^|", false, "x", ')', true, false},
      {"Ex)", "),&^|", true, "Ex", ')', false, false},
      {"'open", ":),|&^.", false, "open", 0, false, false},
      {"'x'y", ":),|&^.", false, "x", 'y', true, false},
  };
  for (const ValueCase& c : cases) {
    Scanner scanner(c.text, "", /*keep_blanks=*/true);
    WString value(Memory());
    const ValueRead read = ReadValue(scanner, value, 2000, c.delimiters, c.want_e);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(read.end, c.end) << c.text;
    EXPECT_EQ(read.quoted, c.quoted) << c.text;
    EXPECT_EQ(read.e_prefix, c.e_prefix) << c.text;
  }
}

// The limit covers both halves together with the delimiter: 10 + 1 + 10 characters and the ')'
// make 22, so 21 fails.
TEST(ValueReaderTest, JoinedValueMustFitItsBuffer) {
  const std::string text = "1111111111.2222222222)";  // ten digits, a point, ten digits
  Scanner scanner(text, "", true);
  WString value(Memory());
  EXPECT_EQ(ReadValue(scanner, value, 22, ":),|&^.", false).end, ')');
  Scanner again(text, "", true);
  EXPECT_EQ(ReadValue(again, value, 21, ":),|&^.", false).end, Scanner::kNoToken);
}

// The qualifier is overwritten with blanks, so the text keeps its length: "ab@2" becomes "ab" and
// two blanks. Leading zeros do not matter, and a number too large for int32 is refused, not
// wrapped. After a refusal both outputs are still 0, even for "@?", where a mark was seen.
TEST(AtQualifierTest, MarksAndAPositionFrom1To99AreTakenOutOfTheText) {
  struct Case {
    const char* text;
    bool valid;
    int marks;
    int number;
    const char* blanked;
  } cases[] = {
      {"@??3", true, 2, 3, "    "},  {"ab@2", true, 0, 2, "ab  "},  {"plain", true, 0, 0, "plain"},
      {"@99", true, 0, 99, "   "},  {"@0", false, 0, 0, nullptr},    {"@100", false, 0, 0, nullptr},
      {"@", false, 0, 0, nullptr},  {"@1@2", false, 0, 0, nullptr},  {"@2?", false, 0, 0, nullptr},
      {"@?", false, 0, 0, nullptr}, {"@0000000000000000000000001", true, 0, 1, nullptr},
      {"@99999999999999999999999999999", false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    WString text(c.text, Memory());
    int32_t marks = 0, number = 0;
    EXPECT_EQ(ParseAtQualifier(text, marks, number), c.valid) << c.text;
    EXPECT_EQ(marks, c.marks) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
    if (c.blanked) {
      EXPECT_EQ(text, c.blanked) << c.text;
    }
  }
  WString text("@3", Memory());
  int32_t marks = 0, number = 5;  // outputs must be 0 on entry
  EXPECT_FALSE(ParseAtQualifier(text, marks, number));
}

// Markers may stand at either end of the name with blanks around them, but only one '!' is taken,
// so "a!!" keeps the other. A '%' is refused before SUM or sum, and also when has_percent is
// already set. A '<' passes at the front of a name but not inside it.
TEST(ItemMarkersTest, NegationTildeAndPercentAreStrippedFromTheName) {
  struct Case {
    const char* name;
    bool has_percent;
    bool valid;
    const char* result;
    bool negated, tilde, percent;
  } cases[] = {
      {"%!X", false, true, "X", true, false, true},   {"~a", false, true, "a", false, true, false},
      {"a!!", false, true, "a!", true, false, false},  {"%SUM", false, false, "", false, false, false},
      {"%sum", false, false, "", false, false, false}, {"%X", true, false, "", false, false, false},
      {"a<b", false, false, "", false, false, false},  {"<a", false, true, "<a", false, false, false},
      {"a>", false, false, "", false, false, false},   {"! a ~ %", false, true, "a", true, true, true},
  };
  for (const Case& c : cases) {
    WString name(c.name, Memory());
    ItemMarkers markers;
    EXPECT_EQ(ApplyItemMarkers(name, c.has_percent, markers), c.valid) << c.name;
    if (!c.valid) continue;
    EXPECT_EQ(name, c.result) << c.name;
    EXPECT_EQ(markers.negated, c.negated) << c.name;
    EXPECT_EQ(markers.tilde, c.tilde) << c.name;
    EXPECT_EQ(markers.percent, c.percent) << c.name;
  }
}

// Each brace becomes one blank and the separating word is cut out, hence the extra blanks in the
// expected texts. A query without braces stays one statement, and neither the item "in(1)" nor the
// end of "Min" is taken for a separator.
TEST(StatementCutterTest, BracedStatementsSplitAtEachIn) {
  struct Case {
    const char* query;
    bool ok;
    std::vector<std::string> statements;
  } cases[] = {
      {"{A(1)} in B(2)", true, {" A(1)  ", " B(2)"}},
      {"{A(1)}", true, {" A(1) "}},
      {"A(1) in B(2)", true, {"A(1) in B(2)"}},
      {"x in {A(1)} in B(2)", false, {}},
      {"in(1) {A(1)} in B(2)", true, {"in(1)  A(1)  ", " B(2)"}},
      {"{A(1)} in {B(2)} in C(3)", true, {" A(1)  ", "  B(2)  ", " C(3)"}},
      {"{Min(1)}", true, {" Min(1) "}},
  };
  for (const Case& c : cases) {
    WString query(c.query, Memory());
    StatementCutter cutter(query);
    std::vector<std::string> statements;
    WString statement(Memory());
    while (cutter.Next(statement)) statements.emplace_back(statement);
    // Next returns false both at the end of the query and on an error, so only failed() tells the
    // two apart.
    EXPECT_EQ(!cutter.failed(), c.ok) << c.query;
    if (!c.ok) continue;
    ASSERT_EQ(statements.size(), c.statements.size()) << c.query;
    EXPECT_EQ(statements, c.statements) << c.query;
  }
}

// Three escapes of two bytes shrink to one byte each, so three blanks are added and the length
// stays 12; the pair \y is not an escape and is kept as written.
TEST(PrepareTest, EscapesBecomeControlCodesPaddedToTheLength) {
  WString text(R"(A(\'x\@\#\y))", Memory());
  ReplaceEscapes(text);
  EXPECT_EQ(std::string(text), std::string("A(\x01x\x02\x03\\y)   "));
}

// An item moves as a whole, up to its closing parenthesis, and the others keep their order. An
// unclosed item or trailing text without parentheses therefore fails, while trailing blanks do
// not.
TEST(PrepareTest, NegatedItemsMoveToTheEnd) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  } cases[] = {
      {"!B(2)A(1)", true, "A(1)!B(2)"},
      {"A(1)!B(2)C(3)", true, "A(1)C(3)!B(2)"},
      {"A(>5)!B(1)", true, "A(>5)!B(1)"},
      {"A(1)!B(2", false, nullptr},
      {"A(1) xyz", false, nullptr},
      {"A(1)   ", true, "A(1)   "},
  };
  for (const Case& c : cases) {
    WString text(c.text, Memory());
    EXPECT_EQ(MoveNegatedItemsToEnd(text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(text, c.result) << c.text;
    }
  }
}

// The result is 1 on success, also when there is nothing to expand, 0 for a reference not written
// as a name with empty parentheses, and kNotFound for an unknown name. References inside an item's
// parentheses or inside quotes stay as they are, and an alias without a value expands to nothing.
TEST(PrepareTest, AliasReferencesExpandThroughTheTable) {
  CAlias aliases;
  aliases.AddPair("Recent", std::string("d(2019..)"));
  aliases.AddPair("nothing", std::nullopt);
  struct Case {
    const char* text;
    int result;
    const char* expanded;
  } cases[] = {
      {"a(1)#recent()", 1, "a(1)d(2019..)"},
      {"# RECENT ( )b(2)", 1, "d(2019..)b(2)"},
      {"#nothing()a(1)", 1, "a(1)"},
      {"a(#recent())", 1, "a(#recent())"},
      {"'#recent()'", 1, "'#recent()'"},
      {"#other()", CAlias_Interface::kNotFound, nullptr},
      {"#recent", 0, nullptr},
      {"#recent(x)", 0, nullptr},
  };
  for (const Case& c : cases) {
    WString text(c.text, Memory());
    EXPECT_EQ(ExpandAliases(text, aliases), c.result) << c.text;
    if (c.expanded) {
      EXPECT_EQ(text, c.expanded) << c.text;
    }
  }
}

TEST(AliasTableTest, LookupResults) {
  CAlias aliases;
  aliases.AddPair("k", std::string("abc"));
  char buffer[8];
  // Three bytes hold "abc" but not its terminator. The refused call reports the 4 it needs through
  // this same variable, so it is set again before the next call.
  int32_t length = 3;
  EXPECT_EQ(aliases.lookupAlias("K", buffer, &length), CAlias_Interface::kBufferTooSmall);
  EXPECT_EQ(length, 4);
  length = sizeof buffer;
  EXPECT_EQ(aliases.lookupAlias("k", buffer, &length), CAlias_Interface::kFound);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(aliases.lookupAlias("j", buffer, &length), CAlias_Interface::kNotFound);
  EXPECT_EQ(aliases.lookupAlias(nullptr, buffer, &length), CAlias_Interface::kBadArgument);
  EXPECT_EQ(aliases.lookupAlias("k", buffer, nullptr), CAlias_Interface::kBadArgument);
}

}  // namespace
