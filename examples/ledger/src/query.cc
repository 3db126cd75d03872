/*
 * Answers a Kelq query from the ledger's indexes. The engine's constructor registers the row
 * schema's columns with the parser; Run then parses a text, refuses what it cannot evaluate, picks
 * an access path and collects pointers to the rows that meet every condition. Key ranges only
 * narrow what is visited: each visited row is still tested against all conditions. Aggregates come
 * last, from the collected rows. The parser handle lives as long as the engine, a parsed statement
 * only for one Run.
 */
#include "query.h"

#include <algorithm>
#include <memory>

#include "conditions.h"
#include "errors.h"

namespace zvledger {
namespace {

// Lets unique_ptr own a parsed statement. The free function takes the address of a pointer, here
// that of the parameter.
struct StatementFree {
  void operator()(KelqStatement* statement) const { FreeKelqStatement(&statement); }
};
using Statement = std::unique_ptr<KelqStatement, StatementFree>;

// A column as the parser's catalogue describes it: type code, size and
// scale of its key form.
struct CatalogueEntry {
  uint16_t type;
  uint16_t size;
  uint16_t scale;
};

// Sizes are those of the key form, not of the stored bytes: an integer column's byte length is
// turned into a digit count by NumberKeyDigits. A type without a case here stops the engine's
// construction.
CatalogueEntry Describe(const ColumnPlace& column) {
  switch (column.type) {
    case IsamDataType::Char: return {KELQ_TYPE_TEXT, static_cast<uint16_t>(column.front), 0};
    case IsamDataType::Int16:
    case IsamDataType::Int32:
    case IsamDataType::Int64:
      return {KELQ_TYPE_NUMBER_17, static_cast<uint16_t>(NumberKeyDigits(column.length)), 0};
    case IsamDataType::Decimal:
      return {KELQ_TYPE_NUMBER_17, static_cast<uint16_t>(column.front), static_cast<uint16_t>(column.back)};
    case IsamDataType::Date:
      return {KELQ_TYPE_DATE, static_cast<uint16_t>(column.front), static_cast<uint16_t>(column.back)};
    default: throw LedgerError("column " + column.name + " has a type queries do not read");
  }
}

void Unsupported(const std::string& why) { throw LedgerError("the query asks for what zvledger does not evaluate: " + why); }

// Refuses instead of ignoring, because a skipped part would give a plausible but wrong answer. The
// first obstacle found is the one reported.
void CheckSupported(const KelqStatement& statement) {
  if (statement.next != nullptr) Unsupported("chained statements ({...} in ...)");
  if (statement.percent) Unsupported("'%' items");
  for (uint16_t i = 0; i < statement.conditionCount; ++i)
    if (auto why = UnsupportedCondition(statement.conditions[i])) Unsupported(*why);
  for (uint16_t i = 0; i < statement.aggregateCount; ++i)
    if (auto why = UnsupportedAggregate(statement.aggregates[i])) Unsupported(*why);
}

// Overlapping ranges become one, so that no row is visited twice.
std::vector<KeyRange> Merge(std::vector<KeyRange> ranges) {
  // Sorted by low end, a range can only overlap the last merged one. Ranges b to f, d to k and p
  // to t become b to k and p to t; max keeps the wider end when one range lies inside another.
  std::sort(ranges.begin(), ranges.end(), [](const KeyRange& a, const KeyRange& b) { return a.low < b.low; });
  std::vector<KeyRange> merged;
  for (const KeyRange& range : ranges) {
    if (!merged.empty() && range.low <= merged.back().high) merged.back().high = std::max(merged.back().high, range.high);
    else merged.push_back(range);
  }
  return merged;
}

// Returns the first condition on the column, or nullptr. A second one on the same column does not
// narrow the scan but is still tested per row. The pointer is good only while the statement lives.
const KelqCondition* ConditionOn(const KelqStatement& statement, uint8_t column) {
  for (uint16_t i = 0; i < statement.conditionCount; ++i)
    if (statement.conditions[i].column == column) return &statement.conditions[i];
  return nullptr;
}

}  // namespace

QueryEngine::QueryEngine(const RowCodec& codec, bool noteVisible) : codec_(codec), handle_(AllocKelqParserHandle()) {
  if (handle_ == nullptr) throw LedgerError("out of memory for the query parser");
  // Catalogue indexes are registration positions: the columns go in row
  // schema order, so a condition's column is the schema's column index.
  for (const ColumnPlace& column : codec_.Columns()) {
    const CatalogueEntry entry = Describe(column);
    // Tells the parser to treat an encrypted column as hidden when the reader may not see notes.
    const uint8_t hidden = column.encrypted && !noteVisible ? 1 : 0;
    if (AddColumnToParser(handle_, column.name.c_str(), nullptr, entry.type, entry.size, entry.scale, column.index,
                          entry.size, 0, 0, hidden) != 1) {
      // The destructor does not run for a constructor that throws, so the handle is freed here.
      FreeKelqParserHandle(handle_);
      throw LedgerError("the query parser refused column " + column.name);
    }
  }
}

QueryEngine::~QueryEngine() { FreeKelqParserHandle(handle_); }

QueryResult QueryEngine::Run(const std::string& text, const OrderIndexes& indexes, DataEncryptor* noteCipher) const {
  KelqStatement* parsed = nullptr;
  if (ParseKelqQuery(handle_, text.c_str(), &parsed) != 1) throw LedgerError("the query does not parse: " + text);
  // Owned from here on, so the statement is freed also when a check or a scan throws.
  const Statement statement(parsed);
  CheckSupported(*statement);

  QueryResult result;
  const auto length = static_cast<size_t>(codec_.RowLength());
  // One key buffer per condition, reused from row to row.
  std::vector<std::string> keys(statement->conditionCount);
  // Conditions are joined by AND, and the first that fails drops the row. The result is true
  // either way, so a rejected row does not look different to the scan. Kept rows are pointers, not
  // copies.
  const auto select = [&](const uint8_t* row) {
    for (uint16_t i = 0; i < statement->conditionCount; ++i) {
      const KelqCondition& condition = statement->conditions[i];
      codec_.KeyInto(Row(row, length), codec_.Columns().at(condition.column), noteCipher, keys[i]);
      if (!ConditionHolds(condition, keys[i])) return true;
    }
    result.rows.push_back(row);
    return true;
  };

  // The id's key ranges pick rows through the primary index, else the
  // customer's through the secondary one; without either every row is read.
  const KelqCondition* onId = ConditionOn(*statement, indexes.PrimaryColumn());
  const KelqCondition* onCustomer = ConditionOn(*statement, indexes.SecondaryColumn());
  std::optional<std::vector<KeyRange>> ranges;
  // ConditionRanges may yield nothing for a condition that has no key ranges; the choice then
  // passes to the customer and at last to the full scan.
  if (onId != nullptr && (ranges = ConditionRanges(*onId))) {
    // Without merging, a row in two overlapping ranges would be collected twice and counted twice
    // by the aggregates.
    const std::vector<KeyRange> merged = Merge(*ranges);
    for (const KeyRange& range : merged) indexes.ScanPrimary(range.low, range.high, select);
    result.access = "primary index, " + std::to_string(merged.size()) + " key ranges";
  } else if (onCustomer != nullptr && (ranges = ConditionRanges(*onCustomer))) {
    const std::vector<KeyRange> merged = Merge(*ranges);
    for (const KeyRange& range : merged) indexes.ScanSecondary(range.low, range.high, select);
    result.access = "secondary index, " + std::to_string(merged.size()) + " key ranges";
    // The secondary index is in customer order; answers are in id order.
    std::sort(result.rows.begin(), result.rows.end(),
              [&](const uint8_t* a, const uint8_t* b) { return codec_.Id(Row(a, length)) < codec_.Id(Row(b, length)); });
  } else {
    indexes.ScanAll(select);
    result.access = "full scan";
  }

  // Runs after the scan because it needs the complete row list. Entries coded KELQ_AGG_NONE are
  // passed over, so a query with only such entries counts as one without aggregates.
  for (uint16_t i = 0; i < statement->aggregateCount; ++i) {
    if (statement->aggregates[i].code == KELQ_AGG_NONE) continue;
    result.aggregates.push_back(Aggregate(statement->aggregates[i], codec_, result.rows));
  }
  return result;
}

}  // namespace zvledger
