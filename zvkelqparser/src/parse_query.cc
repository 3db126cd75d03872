// ParseKelqQuery: the road of one query through the parser. The query is
// cut into statements, each prepared, parsed and checked against the one
// before it; date conditions are post-processed; the caller's records are
// built. Everything of the attempt lives in the handle's heap and is gone
// when the call returns.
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

  std::pmr::memory_resource* memory = context.memory();
  WString copy(text, memory);
  WVector<WString> pieces(memory);
  if (!CutStatements(copy, pieces)) return 0;

  WVector<WorkingStatement> chain(memory);
  for (WString& piece : pieces) {
    if (PrepareStatement(piece, context.aliases()) != kStatusOk) return 0;
    WorkingStatement& parsed = chain.emplace_back(memory);
    const int status =
        platform::GuardedValue<int>(kStatusFault, [&] { return ParseStatement(piece, context, parsed); });
    if (status != kStatusOk) return 0;
    if (chain.size() > 1 && !StatementsCompatible(chain[chain.size() - 2], chain.back())) return 0;
  }

  // Every statement of the chain gets precise date bounds.
  for (WorkingStatement& working : chain) {
    for (WorkingCondition& condition : working.conditions) {
      if (PostProcessPeriod(condition) <= 0) return 0;
    }
  }
  return BuildStatementChain(chain, static_cast<uint16_t>(columns.size()), statement);
}

}  // namespace
}  // namespace zv::kelq

extern "C" ZVKELQ_API int32_t ParseKelqQuery(KelqParserHandle* handle, const char* query,
                                             KelqStatement** statement) {
  if (statement == nullptr) return 0;
  *statement = nullptr;
  if (handle == nullptr || handle->catalogue == nullptr || query == nullptr) return 0;
  return zv::platform::GuardedValue(0, [&] { return zv::kelq::ParseQuery(*handle, query, statement); });
}
