// ParseKelqQuery: the road of one query through the parser. The query is
// cut into statements, each prepared, parsed and checked against the one
// before it, its date conditions post-processed and its caller's records
// built. Everything of the attempt lives in the handle's heap and is gone
// when the call returns.
#include <cstring>
#include <string_view>

#include "catalogue.h"
#include "grammar.h"
#include "parse_context.h"
#include "period.h"
#include "prepare.h"
#include "statement_builder.h"
#include "zv/platform/export_guard.h"
#include "zvkelqparser.h"

namespace zv::kelq {
namespace {

// Bytes 1 to 7 are the parser's own marks for protected characters; a
// query holding them could forge them.
bool HoldsControlCodes(std::string_view text) {
  for (char c : text) {
    if (IsControlCode(c)) return true;
  }
  return false;
}

int ParseQuery(ParserHandle& handle, const char* query, KelqStatement** statement) {
  // The length is known before anything is taken for the query.
  if (strnlen(query, KELQ_MAX_QUERY_LENGTH + 1) > KELQ_MAX_QUERY_LENGTH) return 0;
  ColumnCatalogue& catalogue = *handle.catalogue;
  struct SnapshotRelease {
    ColumnCatalogue& catalogue;
    ~SnapshotRelease() { catalogue.ReleaseSnapshot(); }
  } release{catalogue};
  const auto& columns = catalogue.TakeSnapshot();

  ParseContext context(columns, *handle.heap);
  if (context.failed()) return 0;
  const std::string_view text(query);
  if (IsAllBlank(text) || HoldsControlCodes(text)) return 0;

  // One statement at a time: it is cut, prepared, parsed, checked against
  // the one before it, given precise date bounds and copied to the caller's
  // chain; only it and the statement before it are kept.
  std::pmr::memory_resource* memory = context.memory();
  WString copy(text, memory);
  StatementCutter cutter(copy);
  OutputChain output(static_cast<uint16_t>(columns.size()));
  WorkingStatement previous(memory);
  bool has_previous = false;
  WString piece(memory);
  while (cutter.Next(piece)) {
    if (PrepareStatement(piece, context.aliases()) != kStatusOk) return 0;
    WorkingStatement parsed(memory);
    const int status =
        platform::GuardedValue<int>(kStatusFault, [&] { return ParseStatement(piece, context, parsed); });
    if (status != kStatusOk) return 0;
    if (has_previous && !StatementsCompatible(previous, parsed)) return 0;
    for (WorkingCondition& condition : parsed.conditions) {
      if (PostProcessPeriod(condition) <= 0) return 0;
    }
    if (!output.Append(parsed)) return 0;
    previous = std::move(parsed);
    has_previous = true;
  }
  if (cutter.failed()) return 0;
  *statement = output.Release();
  return 1;
}

}  // namespace
}  // namespace zv::kelq

extern "C" ZVKELQ_API int32_t ParseKelqQuery(KelqParserHandle* handle, const char* query,
                                             KelqStatement** statement) noexcept {
  if (statement == nullptr) return 0;
  *statement = nullptr;
  if (handle == nullptr || handle->catalogue == nullptr || query == nullptr) return 0;
  return zv::platform::GuardedValue(0, [&] { return zv::kelq::ParseQuery(*handle, query, statement); });
}
