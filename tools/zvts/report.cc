/*
 * Reads a Ts file into a FileReport and renders that as text or JSON. ReadReport opens the file,
 * takes its size and header, then the schemas, and lets Summarize walk the loose items; TextReport
 * and JsonReport work from the filled report alone. The header sections and the item summary go
 * through shared builders that return a Fields list, which holds each value in both a text and a
 * JSON form, so the two outputs agree in names and order. A file without a header cuts all three
 * functions short.
 */
#include "report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "json_text.h"
#include "printable.h"
#include "schema_list.h"

namespace zvts {

namespace {

// The proleptic Gregorian date `days` days after 0001-01-01, in whole
// 400-year cycles of 146097 days and the days within one (H. Hinnant's
// civil_from_days, counted from 0001-03-01 so that a leap day ends a year):
// exact over every day 64 bits of ticks reach (to the year 58456).
struct CivilDate {
  int64_t year;
  unsigned month, day;
};

CivilDate DateOfDay(uint64_t days) {
  // 0001-01-01 is day 306 of the year that starts on 0000-03-01.
  const uint64_t shifted = days + 306;
  const uint64_t era = shifted / 146097;
  const uint64_t dayOfEra = shifted % 146097;
  // Taking out the leap days makes each year 365 days long, so the division gives the year. The
  // last term matters only on the final day of the cycle: 146096 - 100 + 4 - 1 = 145999 gives year
  // 399, where 146000 would give 400.
  const uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Counted from March, every five months have 153 days (31+30+31+30+31), which this and the next
  // line use. Day 0 runs through as dayOfYear 306, monthFromMarch 1532 / 153 = 10, day 306 - 306 +
  // 1 = 1, month 1.
  const uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year: day 0 has yearOfEra 0 and comes out as year 1.
  const int64_t year = static_cast<int64_t>(era * 400 + yearOfEra) + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string Ticks(uint64_t ticks) {
  if (ticks == 0) return "0";
  // A tick is 100 nanoseconds. Ticks below a millisecond are cut off, not rounded.
  constexpr uint64_t kPerMillisecond = 10'000;
  constexpr uint64_t kPerSecond = 1000 * kPerMillisecond;
  constexpr uint64_t kPerDay = 86'400 * kPerSecond;
  const CivilDate date = DateOfDay(ticks / kPerDay);
  // The time within the day; 36,610,050,000 ticks are 3661.005 seconds and print as 01:01:01.005.
  const uint64_t inDay = ticks % kPerDay;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u.%03u", static_cast<long long>(date.year),
                date.month, date.day, static_cast<unsigned>(inDay / (3600 * kPerSecond)),
                static_cast<unsigned>(inDay / (60 * kPerSecond) % 60), static_cast<unsigned>(inDay / kPerSecond % 60),
                static_cast<unsigned>(inDay / kPerMillisecond % 1000));
  return text;
}

namespace {

// Name/value pairs printed either as aligned text or as one JSON object.
class Fields {
 public:
  Fields& Num(const char* name, uint64_t value) {
    // The same digits serve both forms, since a JSON number takes no quotes.
    entries_.push_back({name, std::to_string(value), std::to_string(value)});
    return *this;
  }
  Fields& Text(const char* name, const std::string& value) {
    entries_.push_back({name, zv::tools::Printable(value), JsonString(value)});
    return *this;
  }
  // Both strings are stored as given, so the caller must pass json as a complete, valid JSON
  // value.
  Fields& Raw(const char* name, const std::string& text, const std::string& json) {
    entries_.push_back({name, text, json});
    return *this;
  }
  std::string AsText(const char* title) const {
    std::string out = std::string(title) + "\n";
    for (const Entry& e : entries_) {
      std::string name = e.name;
      // Pads the name to 22 columns; the max keeps resize from cutting a longer name.
      name.resize(std::max<size_t>(name.size(), 22), ' ');
      out += "  " + name + " " + e.text + "\n";
    }
    return out;
  }
  std::string AsJson() const {
    std::string out = "{";
    for (size_t i = 0; i < entries_.size(); ++i) {
      out += (i == 0 ? "" : ", ") + JsonString(entries_[i].name) + ": " + entries_[i].json;
    }
    return out + "}";
  }

 private:
  struct Entry {
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name;
    std::string text;
    std::string json;
  };
  std::vector<Entry> entries_;
};

Fields Section1(const FileReport& r) {
  const HeaderView& h = r.header;
  char magic[16];
  std::snprintf(magic, sizeof magic, "0x%08" PRIX32, h.magic);
  // The chained calls return a reference to the temporary, which is copied into the result before
  // it is destroyed.
  return Fields()
      .Num("headerLength", h.headerLength)
      .Raw("magic", magic, JsonString(magic))
      .Text("fileName", h.fileName)
      .Raw("created", Ticks(h.created), std::to_string(h.created))
      .Num("reserveLength", h.reserveLength)
      .Num("dataStart", h.dataStart);
}

Fields Settings(const FileReport& r) {
  const HeaderView& h = r.header;
  return Fields()
      .Num("length", h.settingsLength)
      .Num("logShareMode", h.logShareMode)
      .Num("fixedWordA", h.fixedWordA)
      .Num("fixedWordB", h.fixedWordB)
      .Num("entiretyMode", h.entiretyMode);
}

Fields Statistics(const FileReport& r) {
  const HeaderView& s = r.header;
  // Shown as a signed number through Raw, because Num takes an unsigned value and would print -1
  // as 18446744073709551615.
  const std::string history = std::to_string(static_cast<int64_t>(s.history1));
  return Fields()
      .Num("length", s.statisticsLength)
      .Num("offset", s.statisticsOffset)
      .Num("lastSchemaId", s.lastSchemaId)
      .Num("tableIdCounter", s.tableIdCounter)
      .Num("lastItemId", s.lastItemId)
      .Num("snapshotCount", s.snapshotCount)
      .Num("looseItemCount", s.looseItemCount)
      .Raw("lastModified", Ticks(s.lastModified), std::to_string(s.lastModified))
      .Num("lastItemOffset", s.lastItemOffset)
      .Num("lastItemKind", s.lastItemKind)
      .Num("updateItemCount", s.updateItemCount)
      .Num("lastUpdateItemId", s.lastUpdateItemId)
      .Num("lastProcessStartId", s.lastProcessStartId)
      .Num("schemaIdCounter", s.schemaIdCounter)
      .Num("lastSchemaItemOffset", s.lastSchemaItemOffset)
      .Raw("history1", history, history);
}

Fields Block(const HeaderView::Block& d) {
  return Fields()
      .Num("blockKind", d.blockKind)
      .Num("usedSlots", d.usedSlots)
      .Num("slotCapacity", d.slotCapacity)
      .Num("namesCapacity", d.namesCapacity)
      .Num("definitionFree", d.definitionFree)
      .Num("slotTableOffset", d.slotTableOffset)
      .Num("namesOffset", d.namesOffset)
      .Num("nextBlock", d.nextBlock);
}

Fields Items(const FileReport& r) {
  const RecordSummary& s = r.items;
  std::string kindsText;
  std::string kindsJson = "{";
  // The map yields kinds in ascending order. Three row inserts and one table open give "3 row
  // insert, 1 table open" as text and {"1": 3, "4": 1} as JSON, where unnamed kinds keep their
  // number instead of "other".
  for (const auto& [kind, count] : s.byKind) {
    kindsText += (kindsText.empty() ? "" : ", ") + std::to_string(count) + " " + KindName(kind);
    kindsJson += (kindsJson.size() == 1 ? "" : ", ") + JsonString(std::to_string(kind)) + ": " + std::to_string(count);
  }
  const bool whole = s.end == ZVTS_END_OF_DATA;
  Fields f;
  f.Num("records", s.records)
      .Raw("byKind", kindsText.empty() ? "-" : kindsText, kindsJson + "}")
      .Num("lastOffset", s.lastOffset)
      .Raw("whole", whole ? "yes" : "no, result " + std::to_string(s.end) + " at " + std::to_string(s.endOffset),
           whole ? "true" : "false")
      .Raw("partialAtEnd", s.partialAtEnd() ? "yes" : "no", s.partialAtEnd() ? "true" : "false");
  // 0 means no record carried an id number; the entry is then left out of both outputs.
  if (s.lastIdNumber != 0) {
    f.Raw("idNumbers", std::to_string(s.firstIdNumber) + " .. " + std::to_string(s.lastIdNumber) +
                           (s.idsRise ? ", rising" : ", NOT rising"),
          "{\"first\": " + std::to_string(s.firstIdNumber) + ", \"last\": " + std::to_string(s.lastIdNumber) +
              ", \"rising\": " + (s.idsRise ? "true" : "false") + "}");
  }
  return f;
}

void Summarize(TsHandle* handle, FileReport* report) {
  RecordSummary& items = report->items;
  ItemWalk walk(handle, 0, report->header);
  uint32_t rc;
  // Batch is called until it returns something other than ZVTS_OK; the loop body is empty because
  // the lambda does the counting.
  while ((rc = walk.Batch([&](const WalkedItem& item) {
            ++items.records;
            ++items.byKind[item.content.kind];
            items.lastOffset = item.buffer.id;
            const uint64_t id = item.content.itemIdNumber;
            // Only these two types update the id fields; records of another type between them do
            // not disturb the rising check.
            if (item.content.entiretyType == 2 || item.content.entiretyType == 3) {
              if (items.firstIdNumber == 0) items.firstIdNumber = id;
              // An equal id also counts as not rising: 5, 6, 6 clears the flag, and nothing sets
              // it again. The starting value 0 lets a first id of 1 or more pass.
              if (id <= items.lastIdNumber) items.idsRise = false;
              items.lastIdNumber = id;
            }
            return true;
          })) == ZVTS_OK) {
  }
  // The code that stopped the loop, whether the normal end of data or damage; Items tells them
  // apart.
  items.end = rc;
  items.endOffset = walk.offset();
}

}  // namespace

const char* KindName(uint32_t kind) {
  switch (kind) {
    case 1: return "row insert";
    case 2: return "row update";
    case 3: return "row delete";
    case 4: return "table open";
    case 5: return "table event 5";
    case 6: return "table event 6";
    case 7: return "table event 7";
    case 8: return "table close";
    case 9: return "table open with content";
    case 10: return "table by path";
    case 11: return "row event 11";
    case 12: return "table event 12";
    case 21: return "process start";
    case 22: return "process statistics";
    case 26: return "schema item";
    default: return "other";
  }
}

uint32_t KindByName(const std::string& text) {
  // At most three digits reach stoul, so it can neither overflow nor throw. "007" gives 7 and
  // "128" gives 0, while "1000" goes on to the name search and finds nothing.
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long number = std::stoul(text);
    return number >= 1 && number <= 127 ? static_cast<uint32_t>(number) : 0;
  }
  for (uint32_t kind = 1; kind <= 127; ++kind) {
    std::string name = KindName(kind);
    // Without this skip the text "other" would match 13, the first number KindName does not know.
    if (name == "other") continue;
    for (char& c : name) {
      if (c == ' ') c = '-';
    }
    // Accepts both spellings, "row-insert" and "row insert"; case must match.
    if (name == text || KindName(kind) == text) return kind;
  }
  return 0;
}

uint32_t ReadReport(const std::string& path, FileReport* report) {
  report->path = path;
  ReadHandle handle;
  if (const uint32_t rc = handle.Open(path); rc != 0) return rc;
  if (const uint32_t rc = zvTsFileSize(handle.get(), &report->size); rc != 0) return rc;
  TsFileHeader header{};
  if (const uint32_t rc = zvTsReadHeader(handle.get(), &header); rc != 0) return rc;
  report->header = ViewOf(header);
  // Success with the size filled in but no schemas or items; both renderers test the same empty()
  // before going further.
  if (report->header.empty()) return 0;
  ReadSchemas(handle.get(), false, &report->schemas);
  // Damage among the items does not fail the report: it ends up in items.end, so the caller still
  // gets 0 and prints the header.
  Summarize(handle.get(), report);
  return 0;
}

std::string TextReport(const FileReport& r) {
  std::string out = zv::tools::Printable(r.path) + ": " + std::to_string(r.size) + " bytes\n";
  if (r.header.empty()) return out + "  no header yet (an empty Ts file)\n";
  out += Section1(r).AsText("header (section 1)");
  out += Settings(r).AsText("settings (section 2)");
  out += Statistics(r).AsText("statistics (section 3)");
  // The spaces are typed to match the column AsText pads to, here and for section 5.
  out += "section 4\n  length                 " + std::to_string(r.header.section4Length) + "\n";
  out += "schema directory (section 5)\n  length                 " + std::to_string(r.header.section5Length) + "\n";
  out += Block(r.header.blockA).AsText("block A");
  out += Block(r.header.blockB).AsText("block B");
  out += "schemas of block A\n";
  if (r.schemas.empty()) out += "  none\n";
  for (const SchemaEntry& s : r.schemas) out += "  " + std::to_string(s.id) + "  " + zv::tools::Printable(s.name) + "\n";
  out += Items(r).AsText("items");
  return out;
}

std::string JsonReport(const FileReport& r) {
  std::string out = "{\"path\": " + JsonString(r.path) + ", \"size\": " + std::to_string(r.size);
  if (r.header.empty()) return out + ", \"header\": null}\n";
  out += ", \"header\": " + Section1(r).AsJson();
  out += ", \"settings\": " + Settings(r).AsJson();
  out += ", \"statistics\": " + Statistics(r).AsJson();
  out += ", \"section4\": {\"length\": " + std::to_string(r.header.section4Length) + "}";
  out += ", \"schemaDirectory\": {\"length\": " + std::to_string(r.header.section5Length) +
         ", \"blockA\": " + Block(r.header.blockA).AsJson() + ", \"blockB\": " + Block(r.header.blockB).AsJson() +
         ", \"schemas\": [";
  for (size_t i = 0; i < r.schemas.size(); ++i) {
    // The std::string gives + a string operand; two character pointers cannot be added.
    out += (i == 0 ? "" : ", ") + std::string("{\"id\": ") + std::to_string(r.schemas[i].id) +
           ", \"name\": " + JsonString(r.schemas[i].name) + "}";
  }
  // Closes the schemas array and the schemaDirectory object opened above.
  out += "]}, \"items\": " + Items(r).AsJson() + "}\n";
  return out;
}

}  // namespace zvts
