// One input of the key definition block fuzz target, shared with the test
// that replays its corpus.
#pragma once

#include <cstdint>
#include <span>

namespace Zentrova::Zvfh::ZvIsam::fuzz {

// Parses data as a key definition block in the bounded (span) form. The
// acceptable outcomes are a descriptor set within the engine's limits, one
// of the fatal errors, or std::out_of_range for a read past the block;
// anything else aborts. When the bounded form succeeds or fails fatally,
// every byte it read lay inside the block, so the pointer form must give
// the same result.
void CheckKeyBlock(std::span<const uint8_t> data);

}  // namespace Zentrova::Zvfh::ZvIsam::fuzz
