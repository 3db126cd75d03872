// zvts dump: every loose item of a file decoded, one line each.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "inspect.h"
#include "json_text.h"
#include "messages.h"
#include "printable.h"
#include "report.h"
#include "ts_reader.h"

namespace zvts {
namespace {

// volatile sig_atomic_t is a type that a signal handler may portably write. The loop in Dump looks
// at it between batches.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Building a string_view from a null pointer is undefined, so absent text becomes an empty view.
std::string_view View(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// The display name of a table path by the library's own naming rule.
std::string TableName(const std::string& path) {
  char name[512];
  uint32_t needed = 0;
  // When no display name can be obtained, the full path stands in for it, so the field is still
  // filled.
  if (zvTsGetTableName(path.c_str(), 0, name, sizeof name, &needed) != ZVTS_OK) return path;
  return name;
}

// One field of a line, as text and as JSON.
class Line {
 public:
  explicit Line(bool json) : json_(json) {}
  Line& Num(const char* name, uint64_t value) { return Add(name, std::to_string(value), std::to_string(value)); }
  Line& Signed(const char* name, int64_t value) { return Add(name, std::to_string(value), std::to_string(value)); }
  Line& Text(const char* name, std::string_view value) {
    std::string quoted = "\"";
    quoted += zv::tools::Printable(value);
    quoted += '"';
    return Add(name, quoted, JsonString(value));
  }
  Line& Word(const char* name, std::string_view value) { return Add(name, std::string(value), JsonString(value)); }
  std::string Finish() const {
    std::string line = json_ ? "{" : "";
    line += out_;
    line += json_ ? "}\n" : "\n";
    return line;
  }

 private:
  // Joins the fields as they come: kind 1 after offset 64 gives offset=64 kind=1 as text, and
  // "offset": 64, "kind": 1 as JSON, to which Finish adds the braces.
  Line& Add(const char* name, const std::string& text, const std::string& json) {
    // Appended piece by piece: gcc 12 misreads "x" + std::string as an
    // overlapping copy in optimised builds (-Wrestrict).
    if (!out_.empty()) out_ += json_ ? ", " : " ";
    if (json_) {
      out_ += JsonString(name);
      out_ += ": ";
      out_ += json;
    } else {
      out_ += name;
      out_ += '=';
      out_ += text;
    }
    return *this;
  }
  bool json_;
  std::string out_;
};

class Printer {
 public:
  // Keeps only a reference to the options, so they must outlive the printer.
  explicit Printer(const DumpOptions& options) : options_(options) {}

  // Called once for each item in file order. The order matters, because an item that carries only
  // a table id gets its name from an earlier item that carried both.
  bool operator()(const WalkedItem& item) {
    const ItemContent& c = item.content;
    const uint32_t kind = c.kind;
    std::string table;
    // For this kind the directory name alone is the table's path.
    if (kind == 21 && c.directoryName != nullptr) {
      table = TableName(c.directoryName);
    } else if (c.fileName != nullptr) {
      table = TableName(c.directoryName != nullptr ? std::string(c.directoryName) + "\\" + c.fileName : c.fileName);
      // A later item with the same id replaces the name, so an id that is reused shows its latest
      // table.
      if (c.tableId != 0) tables_[c.tableId] = table;
    } else if (auto known = tables_.find(c.tableId); c.tableId != 0 && known != tables_.end()) {
      table = known->second;
    }
    // The filter comes after the name lookup, so items that are not printed still teach the names
    // that later printed items need.
    if (options_.kind != 0 && kind != options_.kind) return true;
    std::string kindName = KindName(kind);
    // Keeps the name a single word, so that the text form can be split at spaces.
    for (char& ch : kindName) ch = ch == ' ' ? '-' : ch;
    Line line(options_.json);
    line.Num("offset", item.buffer.id).Num("kind", kind).Word("name", kindName);
    if (c.entiretyType == 2 || c.entiretyType == 3) line.Num("id", c.itemIdNumber);
    if (!table.empty()) line.Text("table", table);
    // From here on a zero or null value is left out, so a missing field means the item holds none
    // or zero.
    if (c.tableId != 0) line.Num("tableId", c.tableId);
    if (c.ticks != 0) line.Word("time", Ticks(c.ticks));
    if (c.threadId != 0) line.Num("thread", c.threadId);
    if (c.processId != 0) line.Num("process", c.processId);
    // Items of kind 26 describe a schema and reuse the class and position fields for it, so those
    // fields are printed under other names.
    if (c.className != nullptr) line.Text(kind == 26 ? "schema" : "class", View(c.className));
    if (c.classId != 0) line.Num(kind == 26 ? "schemaId" : "classId", c.classId);
    if (c.tablePosition != 0) line.Num(kind == 26 ? "previousSchemaItem" : "position", c.tablePosition);
    // For these kinds the counters are printed even when zero.
    if (kind == 8 || kind == 22) line.Num("counter2", c.counter2);
    if (kind == 22) line.Num("counter1", c.counter1);
    if (c.noteCode != 0) line.Signed("note", c.noteCode);
    if (c.noteText != nullptr) line.Text("noteText", View(c.noteText));
    if (c.dataLength != 0) {
      line.Num("dataLength", c.dataLength)
          .Word("data", Hex(std::string_view(reinterpret_cast<const char*>(c.data), c.dataLength)));
    }
    std::fputs(line.Finish().c_str(), stdout);
    // Printed and filtered items both return true, so the printer itself never asks for a stop.
    return true;
  }

 private:
  const DumpOptions& options_;
  std::map<uint64_t, std::string> tables_;  // names from the table events seen
};

// Every snapshot of the file: a line for the snapshot, one for each page
// (as the cursor enters it), one for each of its items (offset: within the
// page). 0 or the reader's result; *at the offset it concerns.
uint32_t PrintSnapshots(TsHandle* handle, uint64_t dataStart, const DumpOptions& options, uint64_t* at) {
  SnapshotPosition position{};
  Printer printer(options);
  uint32_t rc = zvTsReadFirstSnapshot(handle, &position);
  for (; rc == ZVTS_OK; rc = zvTsReadNextSnapshot(handle, &position)) {
    *at = position.offset;
    const SnapshotHeader& h = position.header;
    Line line(options.json);
    line.Word("record", "snapshot").Num("offset", position.offset).Num("sequence", h.sequenceNumber);
    line.Text("name", std::string_view(h.name, strnlen(h.name, sizeof h.name)));
    line.Word("time", Ticks(h.created)).Num("pages", h.pageCount).Num("items", h.itemCount);
    line.Num("payloadLength", h.payloadLength);
    std::fputs(line.Finish().c_str(), stdout);
    SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
    if (cursor == nullptr) return ZVTS_OUT_OF_MEMORY;
    ItemBuffer buffer{};
    uint64_t page = 0;
    uint32_t read = zvSnapshotReadFirst(cursor, &buffer);
    for (; read == ZVTS_OK; read = zvSnapshotReadNext(cursor, &buffer)) {
      if (cursor->pageDataOffset != page) {
        page = cursor->pageDataOffset;
        Line pageLine(options.json);
        pageLine.Word("record", "page").Num("offset", page).Num("storedLength", cursor->pageHeader.storedLength);
        pageLine.Word("stored", (cursor->pageHeader.pageFlags & 1) != 0 ? "compressed" : "raw");
        pageLine.Num("rawLength", cursor->pageDataLength).Num("items", cursor->pageHeader.itemCount);
        std::fputs(pageLine.Finish().c_str(), stdout);
      }
      ItemContent content{};
      if (const uint32_t decoded = zvTsGetItemContent(&buffer, &content); decoded != ZVTS_OK) {
        read = decoded;
        *at = page;
        break;
      }
      printer(WalkedItem{buffer, content, buffer.payloadLength});
      zvTsFreeItemContent(&content);
    }
    zvSnapshotFreeCursor(&cursor);
    if (read != ZVTS_NOT_FOUND) return read;
  }
  *at = SnapshotAfter(position, dataStart);
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

// How long --follow waits before it looks again: a tenth of a second at the
// end of the items; at a record that stays cut (each look at it is a
// failure the log records), twice as long each time it finds it unchanged,
// up to five seconds.
class FollowPause {
 public:
  void Wait(uint32_t rc, uint64_t offset) {
    const bool sameDamage = rc != ZVTS_END_OF_DATA && rc == lastRc_ && offset == lastOffset_;
    delayMs_ = sameDamage ? std::min(delayMs_ * 2, kLongestMs) : kShortestMs;
    lastRc_ = rc;
    lastOffset_ = offset;
    // In short steps, so that an interrupt ends the wait at once.
    for (uint32_t waited = 0; waited < delayMs_ && interrupted == 0; waited += kShortestMs) usleep(kShortestMs * 1000);
  }

 private:
  static constexpr uint32_t kShortestMs = 100;
  static constexpr uint32_t kLongestMs = 5000;
  uint32_t delayMs_ = kShortestMs;
  uint32_t lastRc_ = ZVTS_OK;
  uint64_t lastOffset_ = 0;
};

int Stopped(const std::string& path, uint32_t rc, uint64_t offset) {
  return Fail("dump of " + path + " stopped at offset " + std::to_string(offset), Result(rc));
}

}  // namespace

int Dump(const std::string& path, const DumpOptions& options) {
  ReadHandle handle;
  if (const uint32_t rc = handle.Open(path); rc != 0) return Fail("cannot read " + path, Result(rc));
  TsFileHeader header{};
  if (const uint32_t rc = zvTsReadHeader(handle.get(), &header); rc != 0) return Stopped(path, rc, 0);
  const HeaderView view = ViewOf(header);
  if (view.empty() && !options.follow) return 0;
  if (options.snapshots) {
    uint64_t at = 0;
    if (const uint32_t rc = PrintSnapshots(handle.get(), view.dataStart, options, &at); rc != ZVTS_OK) return Stopped(path, rc, at);
  }
  if (options.follow) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  Printer printer(options);
  ItemWalk walk(handle.get(), options.from, view, 1 << 16);
  FollowPause pause;
  while (interrupted == 0) {
    const uint32_t rc = walk.Batch(std::ref(printer));
    if (rc == ZVTS_OK) continue;
    std::fflush(stdout);
    // The end of the items, or a record not yet whole: wait for more.
    const bool waitForMore = rc == ZVTS_END_OF_DATA || (rc == ZVTS_TRUNCATED_RECORD && options.follow);
    if (!waitForMore) return Stopped(path, rc, walk.offset());
    if (!options.follow) return rc == ZVTS_END_OF_DATA ? 0 : Stopped(path, rc, walk.offset());
    pause.Wait(rc, walk.offset());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace zvts
