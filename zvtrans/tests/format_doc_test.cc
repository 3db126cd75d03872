// FORMAT.md against the code: every table of offsets in the document is
// read and compared, row by row, with the field lists of the record codecs
// (FieldOffset), the slot table and the entirety rule, so that a field moved,
// widened or added in a format header (or in the document) breaks this test.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/format.h"
#include "format/journal_format.h"

namespace zv::trans {
namespace {

// ---- The document's tables -------------------------------------------------

using Row = std::vector<std::string>;
// Holds one table as text. The first bar line becomes `header`, later ones become `rows`, and the
// separator line of dashes is dropped, so `rows[0]` is the first line of data. Rows may differ in
// length, which is why the tests check a row's size or use `at` before they index it.
struct Table {
  Row header;
  std::vector<Row> rows;
};

// Strips spaces and tabs at both ends, so "  u32 " gives "u32". A cell of nothing but blanks gives
// an empty string; without that early return, `first` would be npos and `substr` would throw.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Expects a line that starts with a bar, which TablesOf checks before calling. "| 0 | 4 | length
// |" gives the cells "0", "4" and "length".
Row Cells(const std::string& line) {
  Row cells;
  std::string cell;
  std::istringstream in(line.substr(1));  // after the leading '|'
  while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
  // Blanks after the closing bar would otherwise count as one more cell. A row whose last column
  // is empty loses that cell too, so its size is one less than the header's.
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// Every table of the document under the heading it follows.
std::map<std::string, std::vector<Table>> TablesOf(const std::string& path) {
  // If the document can't be opened, the loop reads nothing and the map stays empty. TableUnder
  // then reports a failure for each heading that is asked for, so a wrong path doesn't pass
  // unnoticed.
  std::ifstream in(path);
  std::map<std::string, std::vector<Table>> tables;
  std::string heading;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    // Headings of all levels are treated alike and the hash signs are removed, so tests name a
    // heading by its bare text. Two headings with the same text share one list of tables, in
    // document order.
    if (line.rfind("#", 0) == 0) {
      heading = Trim(line.substr(line.find_first_not_of('#')));
      inTable = false;
    } else if (line.rfind("|", 0) == 0) {
      // The first bar line after other text opens a table and serves as its header. The ones that
      // follow are rows, except the separator, which is recognized by its three dashes; a data row
      // must therefore not contain "---".
      if (!inTable) {
        tables[heading].push_back(Table{Cells(line), {}});
        inTable = true;
      } else if (line.find("---") == std::string::npos) {
        tables[heading].back().rows.push_back(Cells(line));
      }
    } else {
      // Any other line, even a blank one, closes the table. The next bar line then starts a second
      // table under the same heading, which is how "Item head" comes to have a table 0 and a table
      // 1.
      inTable = false;
    }
  }
  return tables;
}

// The document is parsed once, on the first call, and every test in the process shares the result.
// ZVTRANS_FORMAT_DOC has to be defined by the build as the document's path.
const std::map<std::string, std::vector<Table>>& Document() {
  static const auto tables = TablesOf(ZVTRANS_FORMAT_DOC);
  return tables;
}

// The n-th table under a heading (an empty one when there is none).
Table TableUnder(const std::string& heading, size_t n = 0) {
  const auto found = Document().find(heading);
  if (found == Document().end() || found->second.size() <= n) {
    // ADD_FAILURE marks the test as failed but doesn't stop it. The empty table returned next
    // makes the caller's size assertion fail, or its `at` throw, before a missing row is read.
    ADD_FAILURE() << "FORMAT.md has no table " << n << " under \"" << heading << "\"";
    return {};
  }
  return found->second[n];
}

// "u32" is 4 bytes, "char[32]" and "u8[20]" their count.
size_t WidthOf(const std::string& text) {
  // The names must match exactly, so Trim has to have run first. Text with no known name and no
  // bracket is reported and gets width 0, which then also fails the comparison with the code's
  // width.
  if (text == "u8") return 1;
  if (text == "u16") return 2;
  if (text == "u32") return 4;
  if (text == "u64") return 8;
  const size_t open = text.find('[');
  // `stoul` stops at the first character that is not a digit, so "32]" gives 32. The result is a
  // count of elements, which equals the width in bytes just for one-byte element types.
  if (open != std::string::npos) return std::stoul(text.substr(open + 1));
  ADD_FAILURE() << "no width in \"" << text << "\"";
  return 0;
}

// ---- The code's fields -------------------------------------------------------

struct CodeField {
  // `name` must equal the document's Field cell exactly. `offset` counts from the same origin as
  // the document's table: the start of the file for header sections, the start of the record
  // elsewhere.
  std::string name;
  size_t offset;
  size_t width;
};

// Record and Member are deduced from the member pointer, so the width follows the declared type
// and changes with it. `base` turns an offset within a section's body into one within the file: a
// member at body offset 4 with base 58 is listed at 62.
template <class Record, class Member>
CodeField Field(std::string name, Member Record::*member, size_t base = 0) {
  return CodeField{std::move(name), base + FieldOffset(member), FieldWidth<Member>()};
}

// A table of Offset | Width | Field rows must list exactly these fields, in
// this order, each at its offset and with its width, and they must tile
// `size` bytes from `start`.
void ExpectTable(const std::string& heading, const std::vector<CodeField>& code, size_t start, size_t size) {
  // Field names such as "magic" and "created" occur in several records, so the heading is added to
  // each failure message below.
  SCOPED_TRACE(heading);
  const Table table = TableUnder(heading);
  // A failed ASSERT leaves this helper but not the test that called it, so the tables after it are
  // still compared. The header and row counts must be settled here because the loop indexes both
  // lists by the same `i`.
  ASSERT_GE(table.header.size(), 3u);
  ASSERT_EQ(table.header[0], "Offset");
  ASSERT_EQ(table.header[1], "Width");
  ASSERT_EQ(table.header[2], "Field");
  ASSERT_EQ(table.rows.size(), code.size()) << "rows in the document, fields in the code";
  // `next` is where the coming field has to begin. For the schema slot it goes 0, 4, 8 and ends at
  // 16, the fields being 4, 4 and 8 bytes wide.
  size_t next = start;
  for (size_t i = 0; i < code.size(); ++i) {
    const Row& row = table.rows[i];
    ASSERT_GE(row.size(), 3u);
    EXPECT_EQ(row[2], code[i].name) << "row " << i;
    EXPECT_EQ(std::stoul(row[0]), code[i].offset) << code[i].name;
    EXPECT_EQ(WidthOf(row[1]), code[i].width) << code[i].name;
    // This compares the code's list with itself, not with the document. It catches a gap or an
    // overlap that both might share, and it is the reason reserved and unused fields need rows of
    // their own.
    EXPECT_EQ(code[i].offset, next) << code[i].name << " does not follow the field before it";
    next = code[i].offset + code[i].width;
  }
  // Catches a last field missing from both the document and the list above, which the row count
  // alone would let through.
  EXPECT_EQ(next, start + size) << "the fields do not fill the record";
}

// The widths of the length words in front of the sections. These words are not members of the body
// structs, so the tests list them by hand and add their width to reach the body.
constexpr size_t kU16 = sizeof(uint16_t);
constexpr size_t kU32 = sizeof(uint32_t);

TEST(FormatDocument, HeaderSections) {
  // A default HeaderOffsets stands for a header whose sections have their full lengths. With
  // shorter sections the later offsets move, so the document's absolute offsets hold for this
  // case.
  const HeaderOffsets at;
  ExpectTable("Header section 1",
              {Field("headerLength", &FileSection1::headerLength), Field("magic", &FileSection1::magic),
               Field("fileName", &FileSection1::fileName), Field("created", &FileSection1::created),
               Field("reserveLength", &FileSection1::reserveLength), Field("writersWaiting", &FileSection1::writersWaiting)},
              0, FileSection1::kSize);

  const size_t settings = at.settings + kU16;
  ExpectTable("Header section 2, the settings",
              {CodeField{"length", at.settings, kU16}, Field("reserved0", &SettingsBody::reserved0, settings),
               Field("reserved1", &SettingsBody::reserved1, settings),
               Field("logShareMode", &SettingsBody::logShareMode, settings),
               Field("fixedWordA", &SettingsBody::fixedWordA, settings),
               Field("reserved2", &SettingsBody::reserved2, settings),
               Field("fixedWordB", &SettingsBody::fixedWordB, settings),
               Field("entiretyMode", &SettingsBody::entiretyMode, settings),
               Field("lastItemLength", &SettingsBody::lastItemLength, settings)},
              at.settings, SettingsSection::kMaxSize);

  const size_t s = at.statistics + kU16;
  ExpectTable("Header section 3, the statistics",
              {CodeField{"length", at.statistics, kU16}, Field("lastSchemaId", &StatisticsBody::lastSchemaId, s),
               Field("reserved", &StatisticsBody::reserved, s),
               Field("tableIdCounter", &StatisticsBody::tableIdCounter, s), Field("slot1", &StatisticsBody::slot1, s),
               Field("lastItemId", &StatisticsBody::lastItemId, s),
               Field("snapshotCount", &StatisticsBody::snapshotCount, s),
               Field("looseItemCount", &StatisticsBody::looseItemCount, s),
               Field("lastModified", &StatisticsBody::lastModified, s),
               Field("lastItemOffset", &StatisticsBody::lastItemOffset, s),
               Field("lastItemKind", &StatisticsBody::lastItemKind, s),
               Field("updateItemCount", &StatisticsBody::updateItemCount, s),
               Field("lastUpdateItemId", &StatisticsBody::lastUpdateItemId, s),
               Field("lastProcessStartId", &StatisticsBody::lastProcessStartId, s),
               Field("schemaIdCounter", &StatisticsBody::schemaIdCounter, s),
               Field("lastSchemaItemOffset", &StatisticsBody::lastSchemaItemOffset, s),
               Field("slot13", &StatisticsBody::slot13, s), Field("history1", &StatisticsBody::history1, s)},
              at.statistics, StatisticsSection::kMaxSize);

  // Section 4's length word is four bytes wide, unlike the two-byte ones of sections 2 and 3, so
  // its body starts four bytes in.
  const size_t s4 = at.section4 + kU32;
  ExpectTable("Header section 4",
              {CodeField{"length", at.section4, kU32}, Field("value", &Section4Body::value, s4),
               Field("rest", &Section4Body::rest, s4)},
              at.section4, Section4::kMaxSize);

  // Covers the fixed part up to where the block areas begin: two words and two descriptors, 8 + 96
  // = 104 bytes. Each descriptor is one row here; its inner fields are compared in the
  // SchemaBlocks test.
  ExpectTable("Header section 5, the schema directory",
              {CodeField{"section5Length", at.section5, kU32}, CodeField{"section5Reserved", at.section5 + kU32, kU32},
               CodeField{"blockA", at.blockA, kDescriptorSize}, CodeField{"blockB", at.blockB, kDescriptorSize}},
              at.section5, at.areas - at.section5);
}

TEST(FormatDocument, SchemaBlocks) {
  const size_t b = kU16;  // the body after the descriptor's length
  // Offsets here count from the descriptor's own start, because the same layout serves block A and
  // block B at different places in the header.
  ExpectTable("Schema block descriptor",
              {CodeField{"length", 0, kU16}, Field("reserved0", &DescriptorBody::reserved0, b),
               Field("blockKind", &DescriptorBody::blockKind, b), Field("usedSlots", &DescriptorBody::usedSlots, b),
               Field("slotCapacity", &DescriptorBody::slotCapacity, b),
               Field("namesCapacity", &DescriptorBody::namesCapacity, b),
               Field("definitionFree", &DescriptorBody::definitionFree, b),
               Field("reserved1", &DescriptorBody::reserved1, b),
               Field("slotTableOffset", &DescriptorBody::slotTableOffset, b),
               Field("namesOffset", &DescriptorBody::namesOffset, b), Field("nextBlock", &DescriptorBody::nextBlock, b)},
              0, kDescriptorSize);
  ExpectTable("Schema slot",
              {Field("schemaId", &SchemaSlot::schemaId), Field("nameOffset", &SchemaSlot::nameOffset),
               Field("definitionOffset", &SchemaSlot::definitionOffset)},
              0, SchemaSlot::kSize);
}

TEST(FormatDocument, Items) {
  ExpectTable("Item head",
              {Field("payloadLength", &ItemHead::payloadLength), Field("entiretyType", &ItemHead::entiretyType),
               Field("kind", &ItemHead::kind)},
              0, ItemHead::kSize);
  // The prefix is no fixed record: field count and flags, then (types 2
  // and 3) the id number at the offset every reader and writer uses.
  const size_t idAt = kIdNumberAt - ItemHead::kSize;
  ExpectTable("Payload prefix",
              {CodeField{"fieldCount", 0, 1}, CodeField{"flags", 1, 1}, CodeField{"itemIdNumber", idAt, 8}}, 0,
              PayloadPrefixSize(3));

  // The entirety rule, the second table under the head.
  const Table rule = TableUnder("Item head", 1);
  // The loop compares the rows for requests 0 to 3; the fifth row is counted but its cells are not
  // read.
  ASSERT_EQ(rule.rows.size(), 5u);
  for (uint32_t requested = 0; requested < 4; ++requested) {
    const Row& row = rule.rows[requested];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(std::stoul(row[0]), requested);
    for (uint16_t mode = 0; mode < 4; ++mode) {
      // Column 0 holds the requested type, so the result for a mode stands in column 1 + mode.
      // Request 3 under mode 0, for instance, is read from the second cell of the fourth row.
      EXPECT_EQ(std::stoul(row[1 + mode]), EntiretyTypeFor(requested, mode)) << requested << " under " << mode;
    }
  }
}

TEST(FormatDocument, Snapshots) {
  ExpectTable("Snapshot header",
              {Field("payloadLength", &SnapshotHeader::payloadLength), Field("reserved0", &SnapshotHeader::reserved0),
               Field("reserved1", &SnapshotHeader::reserved1),
               Field("sequenceNumber", &SnapshotHeader::sequenceNumber), Field("name", &SnapshotHeader::name),
               Field("created", &SnapshotHeader::created), Field("pageCount", &SnapshotHeader::pageCount),
               Field("itemCount", &SnapshotHeader::itemCount)},
              0, SnapshotHeader::kSize);
  ExpectTable("Page header",
              {Field("storedLength", &PageHeader::storedLength), Field("reserved", &PageHeader::reserved),
               Field("pageFlags", &PageHeader::pageFlags), Field("itemCount", &PageHeader::itemCount)},
              0, PageHeader::kSize);
  ExpectTable("Compressed block",
              {Field("method", &CompressedBlockHeader::method), Field("unused", &CompressedBlockHeader::unused),
               Field("compressedLength", &CompressedBlockHeader::compressedLength),
               Field("rawLength", &CompressedBlockHeader::rawLength), Field("reserved", &CompressedBlockHeader::reserved)},
              0, CompressedBlockHeader::kSize);
}

TEST(FormatDocument, FailureLogs) {
  ExpectTable("Failure log header",
              {Field("length", &FailureLogHeader::length), Field("magic", &FailureLogHeader::magic),
               Field("name", &FailureLogHeader::name), Field("created", &FailureLogHeader::created)},
              0, FailureLogHeader::kSize);
  // Offsets count from the start of the fixed part, not of the whole record. In a complete record
  // the item head comes first, so `marker0` at 0 here is byte 6 there.
  ExpectTable("Failure record",
              {Field("marker0", &FailureFixed::marker0), Field("marker1", &FailureFixed::marker1),
               Field("threadId", &FailureFixed::threadId), Field("processId", &FailureFixed::processId),
               Field("ticks", &FailureFixed::ticks), Field("errorCode", &FailureFixed::errorCode)},
              0, FailureFixed::kSize);
}

TEST(FormatDocument, RewriteJournal) {
  ExpectTable("Journal head",
              {Field("magic", &JournalHead::magic), Field("kind", &JournalHead::kind),
               Field("state", &JournalHead::state), Field("generation", &JournalHead::generation),
               Field("regionStart", &JournalHead::regionStart),
               Field("regionLength", &JournalHead::regionLength), Field("finalSize", &JournalHead::finalSize),
               Field("snapshotCount", &JournalHead::snapshotCount),
               Field("looseItemCount", &JournalHead::looseItemCount),
               Field("updateItemCount", &JournalHead::updateItemCount),
               Field("lastItemKind", &JournalHead::lastItemKind), Field("lastItemOffset", &JournalHead::lastItemOffset),
               Field("lastUpdateItemId", &JournalHead::lastUpdateItemId),
               Field("lastProcessStartId", &JournalHead::lastProcessStartId),
               Field("lastSchemaItemOffset", &JournalHead::lastSchemaItemOffset),
               Field("lastModified", &JournalHead::lastModified)},
              0, JournalHead::kSize);
  ExpectTable("Journal trailer",
              {Field("magic", &JournalTrailer::magic), Field("regionLength", &JournalTrailer::regionLength),
               Field("crc", &JournalTrailer::crc), Field("reserved", &JournalTrailer::reserved)},
              0, JournalTrailer::kSize);
  ExpectTable("Cut journal",
              {Field("magic", &CutJournal::magic), Field("generation", &CutJournal::generation),
               Field("cut", &CutJournal::cut), Field("crc", &CutJournal::crc)},
              0, CutJournal::kSize);
  // Ties `kStateAt` to the field list, so that a field inserted before `state` can't leave the
  // constant pointing at another field.
  EXPECT_EQ(JournalHead::kStateAt, FieldOffset(&JournalHead::state));
  // ExpectTable looks at the first three columns, so the value column is checked here. The number
  // is stored low byte first: 5A 56 43 54, which reads as ZVCT. The comparison includes the
  // backticks of the document.
  EXPECT_EQ(TableUnder("Cut journal").rows.at(0).at(3), "0x5443565A (`ZVCT`)");
  EXPECT_EQ(kCutJournalMagic, 0x5443565Au);
  // Section 4's rest holds the cut journal at its body offset 4.
  const HeaderOffsets at;
  // 188 for the start of section 4, plus 4 for its length word, plus 4 for the body offset, gives
  // 196.
  EXPECT_EQ(at.section4 + sizeof(uint32_t) + CutJournal::kBodyAt, 196u);
  // The magics are built from their full range of bytes, so no terminator is needed and each byte
  // counts in the comparison with the document's cell.
  const std::string magic(kJournalMagic.begin(), kJournalMagic.end());
  const std::string end(kJournalEndMagic.begin(), kJournalEndMagic.end());
  EXPECT_EQ(TableUnder("Journal head").rows.at(0).at(3), "`" + magic + "`");
  EXPECT_EQ(TableUnder("Journal trailer").rows.at(0).at(3), "`" + end + "`");
}

// The writers' word: section 1's reserved word, a count and a turn.
TEST(FormatDocument, WritersWord) {
  const Table table = TableUnder("The writers' word");
  ASSERT_EQ(table.header.at(0), "Offset");
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(std::stoul(table.rows[0].at(0)), kWritersWordAt);
  EXPECT_EQ(std::stoul(table.rows[1].at(0)), kWritersWordAt + kU16);
  // With the second half two bytes after the first, the two widths together must fill the
  // four-byte word that section 1 reserves for them.
  EXPECT_EQ(WidthOf(table.rows[0].at(1)) + WidthOf(table.rows[1].at(1)), FieldWidth<uint32_t>());
}

// The slot table: slot i at section 3's body plus the slot's body offset,
// with the slot's width.
TEST(FormatDocument, InterlockSlots) {
  const Table table = TableUnder("The interlock");
  ASSERT_EQ(table.header.at(0), "Slot");
  ASSERT_EQ(table.rows.size(), kStatisticsSlots.size());
  // Slot offsets in the code count from the body, those in the document from the start of the
  // file. With section 3 at 76 the body starts at 78, so a slot at body offset 6 is documented at
  // 84.
  const uint64_t body = HeaderOffsets{}.statistics + kU16;
  for (size_t i = 0; i < kStatisticsSlots.size(); ++i) {
    const Row& row = table.rows[i];
    EXPECT_EQ(std::stoul(row.at(0)), i);
    EXPECT_EQ(std::stoul(row.at(1)), body + kStatisticsSlots[i].bodyOffset) << "slot " << i;
    EXPECT_EQ(WidthOf(row.at(2)), kStatisticsSlots[i].width()) << "slot " << i;
  }
}

}  // namespace
}  // namespace zv::trans
