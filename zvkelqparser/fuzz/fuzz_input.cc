/*
 * Parses one fuzz input against a shared catalogue and describes a broken promise as text, or
 * returns an empty string. The handle is built on the first call and reused, so later runs cost
 * only the parse and its checks. Working memory is sampled on both sides of the parse, before the
 * chain is inspected and freed.
 */
#include "fuzz_input.h"

#include <memory>
#include <string_view>

#include "catalogue.h"
#include "column_text.h"
#include "statement_inspect.h"
#include "zvkelqparser.h"

namespace zv::kelq::fuzzing {
namespace {

// Every column type and date form, hidden columns, aliases, a duplicate
// name, a column type that takes no values and a very wide number.
constexpr std::string_view kCatalogue =
    "a:17:5:2:10 b:18:9:0:12:bee c:19:7:4:12 n:17:0:3:8 big:18:40:20:60 "
    "t:12:4:0:6 w:12:12:0:12:text txt:12:0:0:0 "
    "m:15:6:0:6 m4:15:4:0:4 "
    "d:16:8:0:8:day dm:16:8:4:12 ds:16:8:6:14 dms:16:8:9:17 ym:16:4:0:4 odd:16:6:2:8 "
    "h:16:0:4:4 hs:16:0:6:6 hms:16:0:9:9 "
    "x:13:4:0:4 hid:17:3:0:3::1 a:12:3:0:3 sum:17:2:0:2";

struct HandleCloser {
  void operator()(KelqParserHandle* handle) const { FreeKelqParserHandle(handle); }
};

// The static initialiser runs once, so a failed build is remembered and later calls return null
// too. It also sets count, which is copied out on each call.
KelqParserHandle* SharedHandle(uint16_t& column_count) {
  static uint16_t count = 0;
  static std::unique_ptr<KelqParserHandle, HandleCloser> handle = [] {
    std::unique_ptr<KelqParserHandle, HandleCloser> h(AllocKelqParserHandle());
    const auto columns = inspect::ParseColumnTexts(kCatalogue);
    // On failure h still owns the partly filled handle and frees it on the way out.
    if (!h || !columns || !inspect::AddColumns(h.get(), *columns)) return decltype(h)();
    count = static_cast<uint16_t>(columns->size());
    return h;
  }();
  column_count = count;
  return handle.get();
}

}  // namespace

std::string CheckInput(const uint8_t* data, size_t size) {
  uint16_t column_count = 0;
  KelqParserHandle* handle = SharedHandle(column_count);
  if (handle == nullptr) return "cannot build the catalogue";
  const std::string query(reinterpret_cast<const char*>(data), size);

  const int32_t before = handle->heap->BytesInUse();
  // A non-null marker shows whether a failed parse really clears the pointer; starting from null
  // would hide a missing write.
  KelqStatement* chain = reinterpret_cast<KelqStatement*>(1);
  const int32_t parsed = ParseKelqQuery(handle, query.c_str(), &chain);
  const int32_t after = handle->heap->BytesInUse();
  std::string problem;
  if (after != before) {
    problem = "working memory not given back: " + std::to_string(after - before) + " bytes";
  } else if (parsed != 1 && parsed != 0) {
    problem = "result neither 0 nor 1";
  } else if (parsed == 0 && chain != nullptr) {
    problem = "failed parse left a chain";
  } else if (parsed == 1) {
    problem = inspect::Validate(chain, column_count);
    if (problem.empty() && (inspect::DumpText(chain).empty() || inspect::DumpJson(chain).empty())) {
      problem = "empty dump";
    }
    // The chain is freed even when validation failed, and a failure here replaces the earlier
    // message.
    if (FreeKelqStatement(&chain) != 1 || chain != nullptr) problem = "chain not freed";
  }
  return problem;
}

}  // namespace zv::kelq::fuzzing
