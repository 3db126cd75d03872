// zvts verify: is a Ts file whole? Its header, its schema chain and every
// record, read through the public readers.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inspect.h"
#include "json_text.h"
#include "result_names.h"
#include "schema_list.h"
#include "ts_reader.h"

namespace zvts {
using zv::trans::DescribeResult;
namespace {

// Where the schema directory (section 5) starts: damage in the chain is
// reported there.
constexpr uint64_t kSchemaDirectoryOffset = 216;

struct Verdict {
  std::string path;
  bool whole = false;
  std::string part;  // what was damaged: "header", "schemas", "records"
  uint64_t offset = 0;
  uint32_t result = 0;
  uint64_t schemas = 0;
  uint64_t records = 0;
};

int Report(const Verdict& v, bool json) {
  if (json) {
    std::string out = "{\"path\": " + JsonString(v.path) + ", \"whole\": " + (v.whole ? "true" : "false") +
                      ", \"schemas\": " + std::to_string(v.schemas) + ", \"records\": " + std::to_string(v.records);
    if (!v.whole) {
      out += ", \"damaged\": " + JsonString(v.part) + ", \"offset\": " + std::to_string(v.offset) +
             ", \"result\": " + std::to_string(v.result) + ", \"resultText\": " + JsonString(zv::trans::DescribeResult(v.result));
    }
    std::printf("%s}\n", out.c_str());
  } else if (v.whole) {
    std::printf("%s: whole: header, %llu schemas, %llu records\n", PrintableText(v.path).c_str(),
                static_cast<unsigned long long>(v.schemas), static_cast<unsigned long long>(v.records));
  } else {
    std::printf("%s: damaged %s at offset %llu: %s (after %llu whole records)\n", PrintableText(v.path).c_str(),
                v.part.c_str(), static_cast<unsigned long long>(v.offset), zv::trans::DescribeResult(v.result).c_str(),
                static_cast<unsigned long long>(v.records));
    if (v.part == "records") std::printf("zvts salvage FILE OUT keeps the whole records before the damage\n");
  }
  return v.whole ? 0 : 1;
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
  ReadHandle handle;
  if (const uint32_t rc = handle.Open(path); rc != 0) return damaged("header", 0, rc);
  TsFileHeader header{};
  if (const uint32_t rc = zvTsReadHeader(handle.get(), &header); rc != 0) return damaged("header", 0, rc);
  const HeaderView view = ViewOf(header);
  if (!view.empty()) {
    std::vector<SchemaEntry> schemas;
    for (const bool later : {false, true}) {
      if (const uint32_t rc = ReadSchemas(handle.get(), later, &schemas); rc != 0) {
        return damaged("schemas", kSchemaDirectoryOffset, rc);
      }
    }
    v.schemas = schemas.size();
    ItemWalk walk(handle.get(), 0, view.dataStart);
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
