// Random orders for `zvledger add --generate`, the demo and the benchmark:
// customers from a short list (so that customer queries find several),
// times within 2023 to 2025, amounts with cents, a few refunds, and notes.
#pragma once

#include <cstdint>
#include <random>

#include "row.h"

namespace zvledger {

Order RandomOrder(std::mt19937_64& random);

}  // namespace zvledger
