// zvts verify: is a Ts file whole? Its header, its schema chain, every
// snapshot (each page expanded, each item read through the cursors) and
// every loose record, read through the public readers.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inspect.h"
#include "json_text.h"
#include "messages.h"
#include "printable.h"
#include "schema_list.h"
#include "ts_reader.h"

namespace zvts {
namespace {

// Exit statuses: whole, damaged, and the file could not be opened or read
// at all (which says nothing about its bytes).
constexpr int kWhole = 0;
constexpr int kDamaged = 1;
constexpr int kCannotOpen = kVerifyCannotOpen;
// The Windows codes of refused access.
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kWriteProtected = 19;

struct Verdict {
  std::string path;
  bool opened = true;
  bool whole = false;
  std::string part;  // what was damaged: "header", "schemas", "snapshots", "records"
  uint64_t offset = 0;
  uint64_t page = 0;  // a damaged snapshot's damaged page, when known
  uint32_t result = 0;
  uint64_t schemas = 0;
  uint64_t snapshots = 0;
  uint64_t snapshotItems = 0;
  uint64_t records = 0;
};

// Reads every snapshot through its cursor, each where the one before it
// ends: 0, or the result that stopped the walk or a cursor (*at: the
// damaged snapshot's offset, *page: its damaged page's, 0 when none is
// known).
uint32_t CheckSnapshots(TsHandle* handle, const HeaderView& view, Verdict* v, uint64_t* at, uint64_t* page) {
  SnapshotWalk walk(handle, view);
  SnapshotPosition position{};
  uint32_t rc;
  while ((rc = walk.Next(&position)) == ZVTS_OK) {
    std::vector<std::vector<uint8_t>> items;
    if (const uint32_t read = SnapshotItems(handle, position, &items, page); read != ZVTS_OK) {
      *at = position.offset;
      return read;
    }
    ++v->snapshots;
    v->snapshotItems += items.size();
  }
  *at = walk.offset();
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

int Report(const Verdict& v, bool json) {
  if (!v.opened) {
    if (json) {
      std::printf("{\"path\": %s, \"opened\": false, \"result\": %u, \"resultText\": %s}\n", JsonString(v.path).c_str(),
                  v.result, JsonString(Result(v.result)).c_str());
    } else {
      std::printf("%s: cannot open: %s\n", zv::tools::Printable(v.path).c_str(), Result(v.result).c_str());
    }
    return kCannotOpen;
  }
  const bool inSnapshots = v.part == "snapshots";
  if (json) {
    std::string out = "{\"path\": " + JsonString(v.path) + ", \"whole\": " + (v.whole ? "true" : "false") +
                      ", \"schemas\": " + std::to_string(v.schemas) + ", \"snapshots\": " +
                      std::to_string(v.snapshots) + ", \"snapshotItems\": " + std::to_string(v.snapshotItems) +
                      ", \"records\": " + std::to_string(v.records);
    if (!v.whole) {
      out += ", \"damaged\": " + JsonString(v.part) + ", \"offset\": " + std::to_string(v.offset);
      if (v.page != 0) out += ", \"page\": " + std::to_string(v.page);
      out += ", \"result\": " + std::to_string(v.result) + ", \"resultText\": " + JsonString(Result(v.result));
    }
    std::printf("%s}\n", out.c_str());
  } else if (v.whole) {
    std::printf("%s: whole: header, %llu schemas, %llu records, %llu snapshots of %llu items\n",
                zv::tools::Printable(v.path).c_str(), static_cast<unsigned long long>(v.schemas),
                static_cast<unsigned long long>(v.records), static_cast<unsigned long long>(v.snapshots),
                static_cast<unsigned long long>(v.snapshotItems));
  } else {
    const std::string page = v.page != 0 ? " (its page at " + std::to_string(v.page) + ")" : "";
    const bool salvageable = v.part == "records" || inSnapshots;
    std::printf("%s: damaged %s at offset %llu%s: %s (after %llu whole %s)%s\n",
                zv::tools::Printable(v.path).c_str(), v.part.c_str(), static_cast<unsigned long long>(v.offset),
                page.c_str(), Result(v.result).c_str(),
                static_cast<unsigned long long>(inSnapshots ? v.snapshots : v.records),
                inSnapshots ? "snapshots" : "records",
                salvageable ? "; zvts salvage FILE OUT keeps what comes before it" : "");
  }
  return v.whole ? kWhole : kDamaged;
}

Verdict Check(const std::string& path) {
  Verdict v;
  v.path = path;
  auto damaged = [&](const char* part, uint64_t offset, uint32_t rc) {
    v.part = part;
    v.offset = offset;
    v.result = rc;
    return v;
  };
  auto cannotOpen = [&](uint32_t rc) {
    v.opened = false;
    v.result = rc;
    return v;
  };
  ReadHandle handle;
  if (const uint32_t rc = handle.Open(path); rc != 0) return cannotOpen(rc);
  TsFileHeader header{};
  if (const uint32_t rc = zvTsReadHeader(handle.get(), &header); rc != 0) {
    // Refused access (a rewrite waits for a repair this user may not make)
    // is no damage.
    return rc == kAccessDenied || rc == kWriteProtected ? cannotOpen(rc) : damaged("header", 0, rc);
  }
  const HeaderView view = ViewOf(header);
  if (!view.empty()) {
    std::vector<SchemaEntry> schemas;
    for (const bool later : {false, true}) {
      if (const uint32_t rc = ReadSchemas(handle.get(), later, &schemas); rc != 0) {
        // Damage in the chain is reported where the schema directory
        // (section 5) starts, which the lengths of sections 2 to 4 decide.
        return damaged("schemas", view.schemaDirectoryOffset, rc);
      }
    }
    v.schemas = schemas.size();
    uint64_t snapshotAt = 0;
    if (const uint32_t rc = CheckSnapshots(handle.get(), view, &v, &snapshotAt, &v.page); rc != ZVTS_OK) {
      return damaged("snapshots", snapshotAt, rc);
    }
    ItemWalk walk(handle.get(), 0, view);
    uint32_t rc;
    while ((rc = walk.Batch([](const WalkedItem&) { return true; })) == ZVTS_OK) {
    }
    v.records = walk.items();
    if (rc != ZVTS_END_OF_DATA) return damaged("records", walk.offset(), rc);
  }
  v.whole = true;
  return v;
}

}  // namespace

int Verify(const std::string& path, bool json) { return Report(Check(path), json); }

}  // namespace zvts
