/*
 * Runs one byte block through the KeyDefSet parser twice, first with its length and then as a bare
 * pointer, and aborts the process when a result breaks a rule. Parse turns each run into an
 * Outcome holding either flattened descriptors or a fatal message, so the two can be compared by
 * value. CheckLimits must come before Flatten, which loops up to the key count without checking
 * it.
 */
#include "key_block_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Zentrova/Zvfh/ZvIsam/KeyDef.h"

namespace Zentrova::Zvfh::ZvIsam::fuzz {
namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "key block finding: %s\n", what);
  std::abort();
}

bool IsFatalMessage(const std::string& message) {
  for (const char* known : {kKeyCountFatal, kKeyColumnCountFatal, kTotalKeyLengthFatal, kKeyPartFatal}) {
    if (message == known) return true;
  }
  return false;
}

// The descriptors as plain bytes, for comparing two parses.
std::vector<uint8_t> Flatten(const keydescset& set) {
  // The set reaches its keys through pointers, so the descriptors they point to are copied;
  // comparing the pointers would compare addresses.
  std::vector<uint8_t> bytes(sizeof set.keyCount);
  std::memcpy(bytes.data(), &set.keyCount, sizeof set.keyCount);
  for (int16_t k = 0; k < set.keyCount; ++k) {
    const auto* key = reinterpret_cast<const uint8_t*>(set.keys[k]);
    bytes.insert(bytes.end(), key, key + sizeof(keydesc));
  }
  return bytes;
}

void CheckLimits(const keydescset& set) {
  if (set.keyCount < 0 || set.keyCount > ZVISAM_MAX_KEYS) Finding("key count past the limit");
  for (int16_t k = 0; k < set.keyCount; ++k) {
    const keydesc& key = *set.keys[k];
    if (key.partCount < 0 || key.partCount > ZVISAM_MAX_KEY_PARTS) Finding("part count past the limit");
    int total = 0;
    for (int16_t p = 0; p < key.partCount; ++p) {
      if (key.parts[p].start < 0 || key.parts[p].length < 0) Finding("a part field wrapped");
      total += key.parts[p].length;
    }
    // Parts of lengths 4 and 6 require a keyLength of exactly 10.
    if (total != key.keyLength || total > ZVISAM_MAX_KEY_LENGTH) Finding("key length is not the checked total");
    if (key.engineReserved != 0 || key.engineRootNode != 0 || key.engineState != 0) Finding("engine fields set");
  }
}

struct Outcome {
  std::optional<std::vector<uint8_t>> descriptors;
  std::string fatal;
};

// Source picks the KeyDefSet constructor. std::out_of_range is a logic_error, so it passes the
// runtime_error handler and reaches the caller.
template <typename Source>
Outcome Parse(Source source) {
  Outcome outcome;
  try {
    KeyDefSet keys(source);
    CheckLimits(*keys.Set());
    outcome.descriptors = Flatten(*keys.Set());
  } catch (const std::runtime_error& e) {
    if (!IsFatalMessage(e.what())) Finding("unknown fatal message");
    outcome.fatal = e.what();
  }
  return outcome;
}

}  // namespace

void CheckKeyBlock(std::span<const uint8_t> data) {
  Outcome bounded;
  try {
    bounded = Parse(data);
  } catch (const std::out_of_range&) {
    // The pointer form has no length to stop at, so it must not run on a block that ends too
    // early.
    return;
  } catch (...) {
    Finding("an unexpected exception");
  }
  const Outcome trusting = Parse(data.data());
  if (bounded.descriptors != trusting.descriptors || bounded.fatal != trusting.fatal) {
    Finding("the two forms disagree");
  }
}

}  // namespace Zentrova::Zvfh::ZvIsam::fuzz
