#include "report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "byte_codec.h"
#include "zv/platform/file.h"
#include "zv/platform/win_error.h"
#include "zv/platform/local_time.h"

namespace zvts {
namespace {

using zv::trans::GetU32;
using zv::trans::GetU64;
using zv::trans::ItemHead;

// Reads [offset, offset + n) of the file: 0, the read's error, or 38 when
// the file ends first.
uint32_t ReadExactly(zv::platform::File& file, uint64_t offset, void* buffer, size_t n) {
  size_t got = 0;
  if (const uint32_t rc = file.ReadAt(offset, buffer, n, &got); rc != 0) return rc;
  return got == n ? 0 : zv::platform::win_error::kHandleEof;
}

// Block A's schema names lie inside the header, which is read whole.
void ReadSchemas(const std::vector<uint8_t>& header, FileReport* report) {
  const zv::trans::DescriptorBody& a = report->header.blockA.body;
  for (uint32_t i = 0; i < a.usedSlots && i < a.slotCapacity; ++i) {
    const uint64_t slot = a.slotTableOffset + 16ull * i;
    if (slot + 16 > header.size()) return;
    const uint32_t id = GetU32(&header[slot]);
    const uint64_t name = a.namesOffset + GetU32(&header[slot + 4]);
    if (name >= header.size() || name + 1 + header[name] > header.size()) return;
    report->schemas.emplace_back(id, std::string(reinterpret_cast<const char*>(&header[name + 1]), header[name]));
  }
}

// Walks the records from the data start, reading only each record's head,
// trailer and id number, so that a file of any size is described in constant
// memory.
void WalkItems(zv::platform::File& file, FileReport* report) {
  const zv::trans::TsHeaderImage& header = report->header;
  const uint64_t size = report->size;
  uint64_t at = header.DataStart();
  // Snapshot records come first; each says how long it is.
  for (uint32_t i = 0; i < header.statistics.body.snapshotCount && at + 64 <= size; ++i) {
    uint8_t length[4];
    if (ReadExactly(file, at, length, sizeof length) != 0) break;
    at += 64 + GetU32(length);
  }
  RecordSummary& items = report->items;
  while (at < size) {
    uint8_t head_bytes[ItemHead::kSize];
    if (size - at < ItemHead::kSize || ReadExactly(file, at, head_bytes, sizeof head_bytes) != 0) {
      items.partialAtEnd = true;
      return;
    }
    const ItemHead head{GetU32(head_bytes), head_bytes[4], head_bytes[5]};
    const uint64_t length = zv::trans::RecordLength(head);
    if (length > size - at) {
      items.partialAtEnd = true;
      return;
    }
    ++items.records;
    ++items.byKind[head.kind & 0x7F];
    items.lastOffset = at;
    if (zv::trans::HasTrailer(head.entiretyType)) {
      uint8_t trailer[ItemHead::kSize];
      if (ReadExactly(file, at + length - sizeof trailer, trailer, sizeof trailer) != 0 ||
          std::memcmp(head_bytes, trailer, sizeof trailer) != 0) {
        ++items.trailerMismatches;
      }
    }
    if (zv::trans::HasIdNumber(head.entiretyType) && head.payloadLength >= 10) {
      uint8_t id_bytes[8];
      if (ReadExactly(file, at + 8, id_bytes, sizeof id_bytes) == 0) {
        const uint64_t id = GetU64(id_bytes);
        if (items.firstIdNumber == 0) items.firstIdNumber = id;
        if (id <= items.lastIdNumber) items.idsRise = false;
        items.lastIdNumber = id;
      }
    }
    at += length;
  }
}

std::string Ticks(uint64_t ticks) {
  if (ticks == 0) return "0";
  const zv::platform::LocalDateTime t = zv::platform::DateTimeFromTicks(ticks);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Name/value pairs printed either as aligned text or as one JSON object.
class Fields {
 public:
  Fields& Num(const char* name, uint64_t value) {
    entries_.push_back({name, std::to_string(value), std::to_string(value)});
    return *this;
  }
  Fields& Text(const char* name, const std::string& value) {
    entries_.push_back({name, value, JsonString(value)});
    return *this;
  }
  Fields& Raw(const char* name, const std::string& text, const std::string& json) {
    entries_.push_back({name, text, json});
    return *this;
  }
  std::string AsText(const char* title) const {
    std::string out = std::string(title) + "\n";
    for (const Entry& e : entries_) {
      char line[512];
      std::snprintf(line, sizeof line, "  %-22s %s\n", e.name, e.text.c_str());
      out += line;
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
    const char* name;
    std::string text;
    std::string json;
  };
  std::vector<Entry> entries_;
};

Fields Section1(const FileReport& r) {
  const auto& s = r.header.section1;
  char magic[16];
  std::snprintf(magic, sizeof magic, "0x%08" PRIX32, s.magic);
  return Fields()
      .Num("headerLength", s.headerLength)
      .Raw("magic", magic, JsonString(magic))
      .Text("fileName", std::string(zv::trans::NameOf(s.fileName)))
      .Raw("created", Ticks(s.created), std::to_string(s.created))
      .Num("reserveLength", s.reserveLength)
      .Num("dataStart", r.header.DataStart());
}

Fields Settings(const FileReport& r) {
  const auto& s = r.header.settings;
  return Fields()
      .Num("length", s.length)
      .Num("logShareMode", s.body.logShareMode)
      .Num("fixedWordA", s.body.fixedWordA)
      .Num("fixedWordB", s.body.fixedWordB)
      .Num("entiretyMode", s.body.entiretyMode);
}

Fields Statistics(const FileReport& r) {
  const auto& s = r.header.statistics.body;
  return Fields()
      .Num("length", r.header.statistics.length)
      .Num("offset", r.header.at.statistics)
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
      .Raw("history1", std::to_string(static_cast<int64_t>(s.history1)), std::to_string(static_cast<int64_t>(s.history1)));
}

Fields Block(const zv::trans::SchemaBlockDescriptor& d) {
  return Fields()
      .Num("blockKind", d.body.blockKind)
      .Num("usedSlots", d.body.usedSlots)
      .Num("slotCapacity", d.body.slotCapacity)
      .Num("namesCapacity", d.body.namesCapacity)
      .Num("definitionFree", d.body.definitionFree)
      .Num("slotTableOffset", d.body.slotTableOffset)
      .Num("namesOffset", d.body.namesOffset)
      .Num("nextBlock", d.body.nextBlock);
}

Fields Items(const FileReport& r) {
  const RecordSummary& s = r.items;
  std::string kindsText;
  std::string kindsJson = "{";
  for (const auto& [kind, count] : s.byKind) {
    kindsText += (kindsText.empty() ? "" : ", ") + std::to_string(count) + " " + KindName(kind);
    kindsJson += (kindsJson.size() == 1 ? "" : ", ") + JsonString(std::to_string(kind)) + ": " + std::to_string(count);
  }
  Fields f;
  f.Num("records", s.records)
      .Raw("byKind", kindsText.empty() ? "-" : kindsText, kindsJson + "}")
      .Num("lastOffset", s.lastOffset)
      .Num("trailerMismatches", s.trailerMismatches)
      .Raw("partialAtEnd", s.partialAtEnd ? "yes" : "no", s.partialAtEnd ? "true" : "false");
  if (s.lastIdNumber != 0) {
    f.Raw("idNumbers", std::to_string(s.firstIdNumber) + " .. " + std::to_string(s.lastIdNumber) +
                           (s.idsRise ? ", rising" : ", NOT rising"),
          "{\"first\": " + std::to_string(s.firstIdNumber) + ", \"last\": " + std::to_string(s.lastIdNumber) +
              ", \"rising\": " + (s.idsRise ? "true" : "false") + "}");
  }
  return f;
}

}  // namespace

const char* KindName(uint32_t kind) {
  switch (kind) {
    case 1: return "row insert";
    case 2: return "row update";
    case 3: return "row delete";
    case 4: return "table open";
    case 8: return "table close";
    case 9: return "table open with content";
    case 10: return "table event 10";
    case 11: return "row event 11";
    case 21: return "process start";
    case 22: return "process statistics";
    case 26: return "schema item";
    default: return "other";
  }
}

uint32_t ReadReport(const std::string& path, FileReport* report) {
  zv::platform::File file;
  if (const uint32_t rc = zv::platform::File::Open(path, zv::platform::OpenDisposition::kOpenExisting,
                                                   zv::platform::ShareMode::kShareReadWrite, &file);
      rc != 0) {
    return rc;
  }
  report->path = path;
  if (const uint32_t rc = file.Size(&report->size); rc != 0) return rc;
  std::vector<uint8_t> header(std::min<uint64_t>(report->size, zv::trans::kHeaderReadSize));
  if (const uint32_t rc = ReadExactly(file, 0, header.data(), header.size()); rc != 0) return rc;
  if (const uint32_t rc = zv::trans::ParseHeader(header, report->size, &report->header); rc != 0) return rc;
  if (report->header.empty()) return 0;
  // The whole header, for block A's names.
  header.resize(std::min<uint64_t>(report->size, report->header.DataStart()));
  if (const uint32_t rc = ReadExactly(file, 0, header.data(), header.size()); rc != 0) return rc;
  ReadSchemas(header, report);
  WalkItems(file, report);
  return 0;
}

std::string TextReport(const FileReport& r) {
  std::string out = r.path + ": " + std::to_string(r.size) + " bytes\n";
  if (r.header.empty()) return out + "  no header yet (an empty Ts file)\n";
  out += Section1(r).AsText("header (section 1)");
  out += Settings(r).AsText("settings (section 2)");
  out += Statistics(r).AsText("statistics (section 3)");
  out += "section 4\n  length                 " + std::to_string(r.header.section4.length) + "\n";
  out += "schema directory (section 5)\n  length                 " + std::to_string(r.header.section5Length) + "\n";
  out += Block(r.header.blockA).AsText("block A");
  out += Block(r.header.blockB).AsText("block B");
  out += "schemas of block A\n";
  if (r.schemas.empty()) out += "  none\n";
  for (const auto& [id, name] : r.schemas) out += "  " + std::to_string(id) + "  " + name + "\n";
  out += Items(r).AsText("items");
  return out;
}

std::string JsonReport(const FileReport& r) {
  std::string out = "{\"path\": " + JsonString(r.path) + ", \"size\": " + std::to_string(r.size);
  if (r.header.empty()) return out + ", \"header\": null}\n";
  out += ", \"header\": " + Section1(r).AsJson();
  out += ", \"settings\": " + Settings(r).AsJson();
  out += ", \"statistics\": " + Statistics(r).AsJson();
  out += ", \"section4\": {\"length\": " + std::to_string(r.header.section4.length) + "}";
  out += ", \"schemaDirectory\": {\"length\": " + std::to_string(r.header.section5Length) +
         ", \"blockA\": " + Block(r.header.blockA).AsJson() + ", \"blockB\": " + Block(r.header.blockB).AsJson() +
         ", \"schemas\": [";
  for (size_t i = 0; i < r.schemas.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::string("{\"id\": ") + std::to_string(r.schemas[i].first) +
           ", \"name\": " + JsonString(r.schemas[i].second) + "}";
  }
  out += "]}, \"items\": " + Items(r).AsJson() + "}\n";
  return out;
}

}  // namespace zvts
