/*
 * Turns orders, query answers and log statistics into text; answers and statistics come either as
 * lines for a reader or as one line of JSON. Rows arrive as pointers to encoded bytes and are
 * decoded by the RowCodec while they are printed, with the caller's note cipher handed through.
 * The table and the JSON share the helpers for dates, notes and computed values, so both show the
 * same text for these. PrintStats takes its figures from an open Ledger and has the indexes
 * checked on the way.
 */
#include "output.h"

#include <cstdio>
#include <ostream>

#include "Zentrova/Security/Cryptography/AlgorithmID.h"

namespace zvledger {
namespace {

using nlohmann::ordered_json;

// Fixed notation with scale decimals: 1234.5 at scale 2 gives "1234.50", at scale 0 no decimal
// point. snprintf bounds the text to the buffer.
std::string FormatValue(long double value, int scale) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*Lf", scale, value);
  return text;
}

// Text already as wide as the column is returned whole: a long value pushes its line out of step
// but loses nothing. Width counts bytes, not characters, so multi-byte text gets less padding.
// "17" at width 8, right aligned, gets six spaces in front.
std::string Padded(std::string text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// An order without a note value prints the mask; a note that is present but empty prints as empty,
// so the two stay distinguishable.
std::string NoteText(const Order& order) { return order.note.value_or(kMaskedNote); }

// With values, a last column is added and (*values)[i] belongs to rows[i], so the two vectors must
// be equally long. With nullptr the scale is not used.
void PrintRows(std::ostream& out, const std::vector<const uint8_t*>& rows, const std::vector<long double>* values,
               int scale, const RowCodec& codec, DataEncryptor* noteCipher) {
  // These widths have to match the ones in the loop below. The 19 for placed is the length of
  // FormatPlaced's text, which is why the rows print it without padding.
  out << Padded("id", 8, true) << "  " << Padded("customer", 24, false) << "  " << Padded("placed", 19, false)
      << "  " << Padded("amount", 13, true) << "  " << Padded("qty", 5, true) << "  "
      << (values != nullptr ? Padded("note", 32, false) + "  value" : "note");
  out << "\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row is a bare pointer; its length is the same for every row and comes from the codec.
    const Order order = codec.Decode(Row(rows[i], static_cast<size_t>(codec.RowLength())), noteCipher);
    out << Padded(std::to_string(order.id), 8, true) << "  " << Padded(order.customer, 24, false) << "  "
        << FormatPlaced(order.placed) << "  " << Padded(order.amount.ToString(), 13, true) << "  "
        << Padded(std::to_string(order.qty), 5, true) << "  ";
    // The note is padded just when a value follows it; as the last column it would only leave
    // trailing spaces.
    if (values != nullptr) out << Padded(NoteText(order), 32, false) << "  " << FormatValue((*values)[i], scale);
    else out << NoteText(order);
    out << "\n";
  }
}

// Starting from array() makes an empty list print as [] rather than null.
ordered_json RowsJson(const std::vector<const uint8_t*>& rows, const RowCodec& codec, DataEncryptor* noteCipher) {
  ordered_json list = ordered_json::array();
  for (const uint8_t* row : rows)
    list.push_back(OrderJson(codec.Decode(Row(row, static_cast<size_t>(codec.RowLength())), noteCipher)));
  return list;
}

std::string KindList(const ItemCounts& items) {
  return std::to_string(items.inserts) + " inserts, " + std::to_string(items.updates) + " updates, " +
         std::to_string(items.deletes) + " deletes, " + std::to_string(items.tableEvents) + " table events, " +
         std::to_string(items.otherItems) + " other items";
}

// The switch has no default, so a compiler can warn when an enumerator is added; a value outside
// the enumerators falls through to "?".
const char* AlgorithmName(Zentrova::Security::Cryptography::AlgorithmID algorithm) {
  using Zentrova::Security::Cryptography::AlgorithmID;
  switch (algorithm) {
    case AlgorithmID::None: return "none";
    case AlgorithmID::AES: return "AES";
    case AlgorithmID::DES: return "DES";
    case AlgorithmID::RC2: return "RC2";
    case AlgorithmID::Rijndael: return "Rijndael";
    case AlgorithmID::TripleDES: return "TripleDES";
    case AlgorithmID::RC4: return "RC4";
  }
  return "?";
}

}  // namespace

// The table, the JSON and OrderLine all take this form, 19 characters for four-digit years, such
// as "2024-03-15 10:30:00". A change of format also means a change of PrintRows' column width.
std::string FormatPlaced(const zv::managed::DateTime& placed) { return placed.ToString("yyyy-MM-dd HH:mm:ss"); }

// ordered_json keeps the members in the order written here. The amount goes out as a string, so
// that a JSON reader does not turn the decimal into a binary float.
ordered_json OrderJson(const Order& order) {
  return ordered_json{{"id", order.id},
                      {"customer", order.customer},
                      {"placed", FormatPlaced(order.placed)},
                      {"amount", order.amount.ToString()},
                      {"qty", order.qty},
                      {"note", NoteText(order)}};
}

// The text begins at "order" and has no line end; a word such as "added" in front is up to the
// caller.
std::string OrderLine(const Order& order) {
  return "order " + std::to_string(order.id) + ": " + order.customer + ", " + FormatPlaced(order.placed) + ", " +
         order.amount.ToString() + " x " + std::to_string(order.qty) + ", note: " + NoteText(order);
}

// The rows themselves are listed when the query has no aggregates; with aggregates the answer is
// the match count and their values. TOP and BOTTOM bring rows of their own.
void PrintQuery(std::ostream& out, const QueryResult& result, const RowCodec& codec, DataEncryptor* noteCipher,
                bool json) {
  if (json) {
    ordered_json answer{{"matched", result.rows.size()}, {"access", result.access}};
    // With aggregates the "rows" member is left out altogether, while "matched" still tells how
    // many orders they were computed from.
    if (result.aggregates.empty()) answer["rows"] = RowsJson(result.rows, codec, noteCipher);
    ordered_json aggregates = ordered_json::array();
    for (const AggregateResult& aggregate : result.aggregates) {
      ordered_json entry{{"function", aggregate.function}, {"argument", aggregate.argument}};
      // An aggregate without a value becomes JSON null, which is what a default ordered_json
      // holds. A value is written as a string with the aggregate's scale, so its decimals are
      // kept.
      entry["value"] = aggregate.value ? ordered_json(FormatValue(*aggregate.value, aggregate.scale)) : ordered_json();
      if (aggregate.function == "TOP" || aggregate.function == "BOTTOM") {
        entry["rows"] = RowsJson(aggregate.rows, codec, noteCipher);
        // Parallel to "rows": values[i] is the number computed for rows[i].
        ordered_json values = ordered_json::array();
        for (const long double value : aggregate.rowValues) values.push_back(FormatValue(value, aggregate.scale));
        entry["values"] = values;
      }
      aggregates.push_back(entry);
    }
    // Set even when the list is empty, so a reader of the JSON always finds the member.
    answer["aggregates"] = aggregates;
    out << answer.dump() << "\n";
    return;
  }
  if (result.aggregates.empty()) PrintRows(out, result.rows, nullptr, 0, codec, noteCipher);
  out << result.rows.size() << (result.rows.size() == 1 ? " order" : " orders") << " (" << result.access << ")\n";
  for (const AggregateResult& aggregate : result.aggregates) {
    // These two answer with a table of rows and their values instead of one number, so the "=
    // value" line below is skipped for them.
    if (aggregate.function == "TOP" || aggregate.function == "BOTTOM") {
      out << aggregate.function << "(" << aggregate.argument << "):\n";
      PrintRows(out, aggregate.rows, &aggregate.rowValues, aggregate.scale, codec, noteCipher);
      continue;
    }
    out << aggregate.function << "(" << aggregate.argument
        << ") = " << (aggregate.value ? FormatValue(*aggregate.value, aggregate.scale) : "none (no orders)") << "\n";
  }
}

// Everything is gathered before the first byte is written, so both forms report the same figures
// and a failure while gathering prints no half report.
void PrintStats(std::ostream& out, Ledger& ledger, bool json) {
  const LogFacts facts = ledger.Log().Facts();
  const RebuildFacts& rebuilt = ledger.Rebuilt();
  const TableDescription& table = ledger.Description();
  // Empty means the indexes agree with the log; otherwise the text describes the difference. Both
  // forms below rely on that convention.
  const std::string difference = ledger.CheckIndexes();
  AccessSession& access = ledger.Access();
  // The algorithm is asked of the cipher the session holds under the name in the table
  // description.
  const char* algorithm = AlgorithmName(access.Cipher(table.noteCipher).AlgorithmID());
  if (json) {
    // An array from the start, so a log without snapshots gives [].
    ordered_json snapshots = ordered_json::array();
    for (const SnapshotFacts& snapshot : facts.snapshots)
      snapshots.push_back({{"sequence", snapshot.sequenceNumber}, {"name", snapshot.name}, {"pages", snapshot.pages},
                           {"items", snapshot.items}, {"stored_bytes", snapshot.storedBytes}});
    const ItemCounts& items = rebuilt.items;
    // "difference" is written even when "indexes_agree" is true, then as an empty string, so the
    // set of members does not vary.
    out << ordered_json{{"log", facts.path},
                        {"file_bytes", facts.fileSize},
                        {"entirety_mode", facts.entiretyMode},
                        {"last_item_id_number", facts.lastItemIdNumber},
                        {"snapshots", snapshots},
                        {"loose_items", items.looseItems},
                        {"snapshot_items", items.snapshotItems},
                        {"inserts", items.inserts},
                        {"updates", items.updates},
                        {"deletes", items.deletes},
                        {"table_events", items.tableEvents},
                        {"other_items", items.otherItems},
                        {"orders", ledger.Indexes().Count()},
                        {"void_changes", rebuilt.voidChanges},
                        {"duplicate_inserts", rebuilt.duplicateInserts},
                        {"indexes_agree", difference.empty()},
                        {"difference", difference},
                        {"user", access.User()},
                        {"right", RightName(access.Right())},
                        {"may_read", access.MayRead()},
                        {"may_change", access.MayChange()},
                        {"may_see_notes", access.MaySeeNotes()}}
                .dump()
        << "\n";
    return;
  }
  const ItemCounts& items = rebuilt.items;
  out << "log " << facts.path << ": " << facts.fileSize << " bytes, entirety mode " << facts.entiretyMode
      << ", last item id number " << facts.lastItemIdNumber << "\n";
  out << "table " << table.name << ": " << table.columns.size() << " columns, rows of "
      << ledger.Codec().RowLength() << " bytes, keys id and customer, note encrypted with " << table.noteCipher
      << " (" << algorithm << ")\n";
  out << "snapshots: " << facts.snapshots.size() << "\n";
  for (const SnapshotFacts& snapshot : facts.snapshots)
    out << "  #" << snapshot.sequenceNumber << " \"" << snapshot.name << "\": " << snapshot.pages << " pages, "
        << snapshot.items << " items, " << snapshot.storedBytes << " bytes stored\n";
  // The total is the sum of both places: 200 items in snapshots and 15 loose ones print as 215.
  // KindList then splits the items by kind.
  out << "items: " << items.snapshotItems + items.looseItems << " (" << items.snapshotItems << " in snapshots, "
      << items.looseItems << " loose): " << KindList(items) << "\n";
  out << "orders: " << ledger.Indexes().Count() << " (changes of orders already deleted: " << rebuilt.voidChanges
      << ", inserts of an id present: " << rebuilt.duplicateInserts << ")\n";
  out << "indexes: " << (difference.empty() ? "agree with a full scan of the log" : "DIFFER: " + difference) << "\n";
  out << "you (" << access.User() << ", " << RightName(access.Right()) << "): read " << (access.MayRead() ? "yes" : "no")
      << ", change " << (access.MayChange() ? "yes" : "no") << ", see notes " << (access.MaySeeNotes() ? "yes" : "no")
      << "\n";
}

}  // namespace zvledger
