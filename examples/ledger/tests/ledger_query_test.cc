// Kelq queries answered by zvledger against the same questions answered by
// brute force over every order the test added, written here from what each
// query means, without the parser's records: ranges, lists, patterns,
// negations, dates, and aggregates over columns and expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "ledger_fixture.h"

namespace zvledger::testing {
namespace {

using nlohmann::json;

// One order as the test understands it, parsed from what zvledger printed. The amount is held in
// whole cents so that the range predicates compare exactly, and raw keeps the printed object so
// that a queried row can be compared with it field for field.
struct TestOrder {
  int64_t id = 0;
  std::string customer;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t cents = 0;
  int qty = 0;
  std::string note;
  json raw;

  long double Amount() const { return static_cast<long double>(cents) / 100; }
  // Packs the date into one number that sorts like the date: 2024-03-15 becomes 20240315, so a
  // range of days is two integer comparisons.
  int Date() const { return year * 10000 + month * 100 + day; }
  // The customer as its column holds it: blank padded to 24 bytes.
  std::string PaddedCustomer() const { return customer + std::string(24 - customer.size(), ' '); }
};

// Takes a non-empty decimal text to cents without floating point. The sign is removed first,
// because the integer part of "-0.01" is 0 and would lose it: the digits give 0 * 100 + 1, and the
// result is -1. Padding with zeros makes "12.5" read "50" after the point and give 1250; digits
// after the second are cut off.
int64_t Cents(const std::string& amount) {
  const bool negative = amount.front() == '-';
  const std::string digits = negative ? amount.substr(1) : amount;
  const size_t point = digits.find('.');
  int64_t value = std::stoll(digits.substr(0, point)) * 100;
  if (point != std::string::npos) value += std::stoll((digits.substr(point + 1) + "00").substr(0, 2));
  return negative ? -value : value;
}

TestOrder FromJson(const json& row) {
  TestOrder order;
  order.id = row["id"].get<int64_t>();
  order.customer = row["customer"].get<std::string>();
  // Fields that sscanf does not reach keep their 0, so a timestamp in another form would show up
  // as failing date cases, not as an error here.
  std::sscanf(row["placed"].get<std::string>().c_str(), "%d-%d-%d %d:%d:%d", &order.year, &order.month, &order.day,
              &order.hour, &order.minute, &order.second);
  order.cents = Cents(row["amount"].get<std::string>());
  order.qty = row["qty"].get<int>();
  order.note = row["note"].get<std::string>();
  order.raw = row;
  return order;
}

using Select = std::function<bool(const TestOrder&)>;
using Value = std::function<long double(const TestOrder&)>;

// The orders, made through zvledger: random ones, edge cases, then a few
// updates and a delete; `orders` follows what zvledger acknowledged.
class LedgerQuery : public ::testing::Test {
 protected:
  // Runs once for the whole suite, since the tests only query and can share one ledger. Each order
  // is taken from the program's own output, so the expectations do not depend on how the generator
  // picks its values.
  static void SetUpTestSuite() {
    ledger_ = new LedgerFixture({{"clerk", "grade4"}, {"auditor", "grade3"}});
    const ProgramRun generated = ledger_->Run("clerk", "add", {"--generate", "1500", "--seed", "2024", "--json"});
    ASSERT_EQ(generated.status, 0) << generated.output;
    std::istringstream lines(generated.output);
    for (std::string line; std::getline(lines, line);) Keep(json::parse(line));
    // These orders sit on the bounds that the queries use: the first and last second of a year or
    // quarter, a leap day, one cent below zero, and exactly 9000.00, which amount(>9000) must
    // leave out. The names acm, acme and acmex tell equality from prefix matching, and the name of
    // 24 letters fills its column with no blank left.
    const std::vector<std::vector<std::string>> edges = {
        {"acme", "2024-01-01 00:00:00", "0.00", "1", "edge"},
        {"acmex", "2023-12-31 23:59:59", "-0.01", "2", "gift wrap"},
        {"acm", "2024-03-31 23:59:59", "9000.00", "3", ""},
        {"abcdefghijklmnopqrstuvwx", "2024-04-01 00:00:00", "999999999.99", "50", "widest"},
        {"b", "2025-12-31 23:59:59", "-999999999.99", "1", "refund"},
        {"corp", "2024-02-29 12:00:00", "150.00", "7", "leap day"},
    };
    for (const auto& edge : edges) {
      const ProgramRun added = ledger_->Run("clerk", "add",
                                            {"--customer", edge[0], "--placed", edge[1], "--amount", edge[2], "--qty",
                                             edge[3], "--note", edge[4], "--json"});
      ASSERT_EQ(added.status, 0) << added.output;
      Keep(json::parse(added.output));
    }
    // An update moves an order to another customer (both indexes change);
    // a delete removes one.
    const int64_t moved = orders_.begin()->first, removed = std::next(orders_.begin(), 7)->first;
    const ProgramRun updated = ledger_->Run(
        "clerk", "update", {std::to_string(moved), "--customer", "wonka", "--amount", "4321.00", "--json"});
    ASSERT_EQ(updated.status, 0) << updated.output;
    // The update prints the order under its old id, so Keep replaces the entry instead of adding a
    // second one.
    Keep(json::parse(updated.output));
    ASSERT_EQ(ledger_->Run("clerk", "delete", {std::to_string(removed)}).status, 0);
    orders_.erase(removed);
  }

  // Deleting the fixture also removes its directory. The orders are cleared with it because they
  // describe that ledger alone.
  static void TearDownTestSuite() {
    delete ledger_;
    ledger_ = nullptr;
    orders_.clear();
  }

  static void Keep(const json& row) { orders_[row["id"].get<int64_t>()] = FromJson(row); }

  // The ids come out ascending, as the map holds them. RowsMatchBruteForce compares the lists as
  // they are, so it checks the order of the answer as well as its content.
  static std::vector<int64_t> Ids(const Select& select) {
    std::vector<int64_t> ids;
    for (const auto& [id, order] : orders_)
      if (select(order)) ids.push_back(id);
    return ids;
  }

  // Static, because SetUpTestSuite fills them before any test object exists and each test runs in
  // an object of its own.
  static LedgerFixture* ledger_;
  static std::map<int64_t, TestOrder> orders_;
};

LedgerFixture* LedgerQuery::ledger_ = nullptr;
std::map<int64_t, TestOrder> LedgerQuery::orders_;

// Each case pairs a query with a predicate that says the same in plain C++. A negation covers only
// the condition it stands before: "customer(wonka)!placed(2024)" still requires wonka.
TEST_F(LedgerQuery, RowsMatchBruteForce) {
  // Some meanings are easy to get wrong. Text bounds are padded with blanks, so customer(a..c)
  // includes "b" but not "corp", which sorts after a lone "c". The pattern :acm matches as a
  // prefix and also takes acme and acmex, while :E'acme' is exact. In cme@?3 the three bytes start
  // at offset 1. Overlapping lists such as id(10..20,15..30) give each order once, and
  // placed(>06/2025) begins on 1 July because the whole month is passed over.
  const std::vector<std::pair<std::string, Select>> cases = {
      // Ranges and lists on the primary key.
      {"id(100..200)", [](const TestOrder& o) { return o.id >= 100 && o.id <= 200; }},
      {"id(5,17,40..45)", [](const TestOrder& o) { return o.id == 5 || o.id == 17 || (o.id >= 40 && o.id <= 45); }},
      {"id(10..20,15..30)", [](const TestOrder& o) { return o.id >= 10 && o.id <= 30; }},
      {"id(<50)", [](const TestOrder& o) { return o.id < 50; }},
      {"id(>1400)", [](const TestOrder& o) { return o.id > 1400; }},
      {"id(..3)", [](const TestOrder& o) { return o.id <= 3; }},
      {"!id(10..1500)", [](const TestOrder& o) { return o.id < 10 || o.id > 1500; }},
      // Text: equality, lists, ranges, patterns.
      {"customer(acme corp)", [](const TestOrder& o) { return o.customer == "acme corp"; }},
      {"customer(acme corp,globex)", [](const TestOrder& o) { return o.customer == "acme corp" || o.customer == "globex"; }},
      {"customer(acme)", [](const TestOrder& o) { return o.customer == "acme"; }},
      {"customer(a..c)",
       [](const TestOrder& o) { return o.PaddedCustomer() >= "a" + std::string(23, ' ') && o.PaddedCustomer() <= "c" + std::string(23, ' '); }},
      {"customer(h..)", [](const TestOrder& o) { return o.PaddedCustomer() >= "h" + std::string(23, ' '); }},
      {"customer(:acme*)", [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0; }},
      {"customer(:acm)", [](const TestOrder& o) { return o.customer.rfind("acm", 0) == 0; }},
      {"customer(:*corp*)", [](const TestOrder& o) { return o.customer.find("corp") != std::string::npos; }},
      {"customer(:?cme*)", [](const TestOrder& o) { return o.customer.size() >= 4 && o.customer.substr(1, 3) == "cme"; }},
      {"customer(:E'acme')", [](const TestOrder& o) { return o.customer == "acme"; }},
      {"customer(:acme*,:glob*)",
       [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0 || o.customer.rfind("glob", 0) == 0; }},
      {"customer(:acme*&:*labs)",
       [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0 && o.customer.find("labs") != std::string::npos; }},
      {"!customer(:acme*)", [](const TestOrder& o) { return o.customer.rfind("acme", 0) != 0; }},
      {"customer(cme@?3)", [](const TestOrder& o) { return o.PaddedCustomer().substr(1, 3) == "cme"; }},
      // Numbers: decimal ranges, negatives, strict bounds, ANDed ranges.
      {"amount(100..500)", [](const TestOrder& o) { return o.cents >= 10000 && o.cents <= 50000; }},
      {"amount(<0)", [](const TestOrder& o) { return o.cents < 0; }},
      {"amount(-100..100)", [](const TestOrder& o) { return o.cents >= -10000 && o.cents <= 10000; }},
      {"amount(>9000)", [](const TestOrder& o) { return o.cents > 900000; }},
      {"amount(100..200&150..300)", [](const TestOrder& o) { return o.cents >= 15000 && o.cents <= 20000; }},
      {"qty(1,2,3)amount(>5000)", [](const TestOrder& o) { return o.qty <= 3 && o.cents > 500000; }},
      {"!qty(2..49)", [](const TestOrder& o) { return o.qty < 2 || o.qty > 49; }},
      // Dates: years, quarters, months, day ranges, before, after, patterns.
      {"placed(2024)", [](const TestOrder& o) { return o.year == 2024; }},
      {"placed(Q1/2024)", [](const TestOrder& o) { return o.year == 2024 && o.month <= 3; }},
      {"placed(03/2024)", [](const TestOrder& o) { return o.year == 2024 && o.month == 3; }},
      {"placed(15/03/2024..20/04/2024)", [](const TestOrder& o) { return o.Date() >= 20240315 && o.Date() <= 20240420; }},
      {"placed(>06/2025)", [](const TestOrder& o) { return o.Date() >= 20250701; }},
      {"placed(<2024)", [](const TestOrder& o) { return o.year < 2024; }},
      {"placed(29/02/2024)", [](const TestOrder& o) { return o.Date() == 20240229; }},
      {"placed(:?\?/03/?\?\?\?)", [](const TestOrder& o) { return o.month == 3; }},
      {"placed(2023,2025)", [](const TestOrder& o) { return o.year == 2023 || o.year == 2025; }},
      // Several conditions at once, with and without negation.
      {"customer(wonka)!placed(2024)", [](const TestOrder& o) { return o.customer == "wonka" && o.year != 2024; }},
      {"!id(10..20)customer(:w*)qty(..10)",
       [](const TestOrder& o) { return (o.id < 10 || o.id > 20) && o.customer.rfind("w", 0) == 0 && o.qty <= 10; }},
      {"customer(:acme*)amount(100..)", [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0 && o.cents >= 10000; }},
      // Notes, which the auditor may see.
      {"note(:gift*)", [](const TestOrder& o) { return o.note.rfind("gift", 0) == 0; }},
  };
  for (const auto& [query, select] : cases) {
    SCOPED_TRACE(query);
    const json answer = ledger_->Query("auditor", query);
    // A failed query comes back as null JSON, which has no rows. Stopping here avoids indexing
    // into it.
    ASSERT_TRUE(answer.contains("rows"));
    std::vector<int64_t> ids;
    for (const json& row : answer["rows"]) {
      ids.push_back(row["id"].get<int64_t>());
      // Compares every printed field, not only the id. An id the test does not hold, such as the
      // deleted one, makes at() throw and so fails the test.
      EXPECT_EQ(row, orders_.at(ids.back()).raw);
    }
    // Comparing whole lists also catches a row returned twice, for instance where ranges overlap.
    EXPECT_EQ(ids, Ids(select));
    EXPECT_EQ(answer["matched"], ids.size());
  }
}

// The value of one aggregate, as printed: its decimals say how close it is.
void ExpectValue(const json& printed, long double expected) {
  // The value is expected as text, because its number of decimals sets the tolerance below. A
  // failed ASSERT leaves only this helper, and the calling loop goes on with its next case.
  ASSERT_TRUE(printed.is_string()) << printed;
  const std::string text = printed.get<std::string>();
  const size_t point = text.find('.');
  // For "12.345" the length is 6 and the point is at 2, so 6 - 2 - 1 = 3 decimals and a tolerance
  // of 0.001. A value without a point may be off by 1.
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  EXPECT_NEAR(std::stold(text), expected, std::pow(10.0L, -decimals)) << text;
}

TEST_F(LedgerQuery, AggregatesMatchBruteForce) {
  struct Case {
    std::string query;
    std::string function;
    Select select;
    // Null for the COUNT cases, where each selected order simply adds 1.
    Value value;
  };
  const Value amount = [](const TestOrder& o) { return o.Amount(); };
  const Value qty = [](const TestOrder& o) { return static_cast<long double>(o.qty); };
  const Select all = [](const TestOrder&) { return true; };
  const Select acme = [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0; };
  // Aggregates may stand before or after the conditions. In SUM(-(amount+1)/4) the minus applies
  // to the bracket: an amount of 3 contributes -(3 + 1) / 4 = -1. SUMP adds only the positive
  // amounts and SUMN only the negative ones; the other orders add 0 but still count as matched.
  const std::vector<Case> cases = {
      {"SUM(amount)customer(:acme*)", "SUM", acme, amount},
      {"SUM(amount*qty)placed(2024)", "SUM", [](const TestOrder& o) { return o.year == 2024; },
       [](const TestOrder& o) { return o.Amount() * o.qty; }},
      {"SUM(amount-qty*2)", "SUM", all, [](const TestOrder& o) { return o.Amount() - o.qty * 2; }},
      {"SUM(-(amount+1)/4)id(1..500)", "SUM", [](const TestOrder& o) { return o.id <= 500; },
       [](const TestOrder& o) { return -(o.Amount() + 1) / 4; }},
      {"AVG(qty)customer(globex)", "AVG", [](const TestOrder& o) { return o.customer == "globex"; }, qty},
      {"MAX(amount)placed(2025)", "MAX", [](const TestOrder& o) { return o.year == 2025; }, amount},
      {"MIN(amount)", "MIN", all, amount},
      {"SUMP(amount)", "SUMP", all, [](const TestOrder& o) { return o.cents > 0 ? o.Amount() : 0; }},
      {"SUMN(amount)placed(Q2/2024)", "SUMN", [](const TestOrder& o) { return o.year == 2024 && o.month >= 4 && o.month <= 6; },
       [](const TestOrder& o) { return o.cents < 0 ? o.Amount() : 0; }},
      {"COUNT(r)", "COUNT", all, nullptr},
      {"customer(:hoo*)COUNT(a)", "COUNT", [](const TestOrder& o) { return o.customer.rfind("hoo", 0) == 0; }, nullptr},
      {"!amount(0..)COUNT(r)", "COUNT", [](const TestOrder& o) { return o.cents < 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const json answer = ledger_->Query("auditor", c.query);
    ASSERT_EQ(answer["aggregates"].size(), 1u);
    const json& aggregate = answer["aggregates"][0];
    EXPECT_EQ(aggregate["function"], c.function);
    const std::vector<int64_t> ids = Ids(c.select);
    EXPECT_EQ(answer["matched"], ids.size());
    // MAX and MIN start far outside the amounts of up to 999999999.99 either way, so the first
    // order replaces the start value. The sums start from 0.
    long double expected = c.function == "MAX" ? -1e30L : c.function == "MIN" ? 1e30L : 0;
    for (const int64_t id : ids) {
      const long double v = c.value ? c.value(orders_.at(id)) : 1;
      // AVG takes the last branch like the sums and is divided once after the loop.
      expected = c.function == "MAX" ? std::max(expected, v) : c.function == "MIN" ? std::min(expected, v) : expected + v;
    }
    // The selection must not be empty, or this would be 0 / 0; an AVG case needs a condition that
    // some order meets.
    if (c.function == "AVG") expected /= static_cast<long double>(ids.size());
    ExpectValue(aggregate["value"], expected);
  }
}

TEST_F(LedgerQuery, TopAndBottomRowsMatchBruteForce) {
  // The fields are the query, whether the largest values come first, how many rows are expected,
  // the selection and the ranked value. TOP(qty) names no number and is expected to give 10 rows.
  const std::vector<std::tuple<std::string, bool, size_t, Select, Value>> cases = {
      {"TOP(5,amount*qty)customer(:acme*)", true, 5, [](const TestOrder& o) { return o.customer.rfind("acme", 0) == 0; },
       [](const TestOrder& o) { return o.Amount() * o.qty; }},
      {"BOTTOM(3,amount)", false, 3, [](const TestOrder&) { return true; }, [](const TestOrder& o) { return o.Amount(); }},
      // Quantities tie often: ties go to the smaller id.
      {"TOP(qty)placed(2023)", true, 10, [](const TestOrder& o) { return o.year == 2023; },
       [](const TestOrder& o) { return static_cast<long double>(o.qty); }},
  };
  for (const auto& [query, top, count, select, value] : cases) {
    SCOPED_TRACE(query);
    std::vector<int64_t> expected = Ids(select);
    // top and value are copied by name because C++17 does not let a lambda capture structured
    // bindings directly. Orders with equal values fall back to the smaller id, so two orders with
    // the same quantity have one fixed place and the expected list is unique.
    std::stable_sort(expected.begin(), expected.end(), [&, top = top, value = value](int64_t a, int64_t b) {
      const long double va = value(orders_.at(a)), vb = value(orders_.at(b));
      return va != vb ? (top ? va > vb : va < vb) : a < b;
    });
    // Taking the smaller size means that resize can only shorten the list. Otherwise a selection
    // with fewer orders than asked for would be filled up with ids of 0.
    expected.resize(std::min(expected.size(), count));
    const json answer = ledger_->Query("auditor", query);
    std::vector<int64_t> ids;
    // The ranked rows are read from the aggregate itself, in their printed order, so the ranking
    // is checked and not just the set of orders.
    for (const json& row : answer["aggregates"][0]["rows"]) ids.push_back(row["id"].get<int64_t>());
    EXPECT_EQ(ids, expected);
  }
}

// The auditor may read everything, so these queries fail for what they ask and not for a missing
// right: the status is 1, not 3. Each case looks for a fragment of the message that names its own
// reason, which keeps a construct that parses but is not supported apart from one that does not
// parse.
TEST_F(LedgerQuery, QueriesItCannotAnswerFailWithOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"customer(acme*)", "does not parse"},  // a wildcard in a value, not a pattern
      {"nosuch(1)", "does not parse"},
      {"{id(1..9)} in id(1..5)", "chained statements"},
      {"id(1..9)%qty(1)SUM(amount)", "'%' items"},
      {"amount(:15)", "patterns on number columns"},
      {"!SUM(amount)", "has no meaning here"},
      {"SUMAP(amount)", "SUMAP and SUMAN"},
  };
  for (const auto& [query, message] : cases) {
    SCOPED_TRACE(query);
    const ProgramRun run = ledger_->Run("auditor", "query", {query});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    // One newline in the output means a single line of explanation, with no partial rows printed
    // before the failure.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
}

}  // namespace
}  // namespace zvledger::testing
