/*
 * Stores both numbers as given, with no range check or normalization.
 */
#include "Zentrova/Period.h"

namespace Zentrova {

Period::Period(int32_t year, int32_t pp) : Year(year), PP(pp) {}

}  // namespace Zentrova
