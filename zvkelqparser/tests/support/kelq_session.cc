/*
 * Fills one parser handle from column texts, then parses each test query through it; Dump prints
 * the resulting chain, validates it against the catalogue's column count and frees it on return.
 */
#include "kelq_session.h"

#include <stdexcept>

namespace zv::kelq::testing {

KelqSession::KelqSession(std::string_view texts) : handle_(AllocKelqParserHandle()) {
  const auto columns = inspect::ParseColumnTexts(texts);
  if (handle_ == nullptr || !columns || !inspect::AddColumns(handle_, *columns)) {
    // The destructor does not run when a constructor throws, so the handle is freed here.
    FreeKelqParserHandle(handle_);
    throw std::invalid_argument("bad catalogue: " + std::string(texts));
  }
  column_count_ = static_cast<uint16_t>(columns->size());
}

KelqSession::~KelqSession() { FreeKelqParserHandle(handle_); }

KelqStatement* KelqSession::Parse(const char* query) const {
  KelqStatement* chain = nullptr;
  return ParseKelqQuery(handle_, query, &chain) == 1 ? chain : nullptr;
}

std::string KelqSession::Dump(const char* query) const {
  ParsedChain chain(Parse(query));
  if (!chain) return "parse failed\n";
  std::string dump = inspect::DumpText(chain.get());
  if (const std::string problem = inspect::Validate(chain.get(), column_count_); !problem.empty()) {
    dump += "INVALID: " + problem + "\n";
  }
  return dump;
}

}  // namespace zv::kelq::testing
