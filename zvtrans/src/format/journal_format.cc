/*
 * Checks at compile time that each journal struct's kSize matches its Fields.
 */
#include "format/journal_format.h"

namespace zv::trans {

static_assert(SizeMatchesFields<JournalHead>());
static_assert(SizeMatchesFields<JournalTrailer>());
static_assert(SizeMatchesFields<CutJournal>());

}  // namespace zv::trans
