// One fuzz input: a query text parsed over a fixed mixed catalogue. Shared
// by the libFuzzer target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::kelq::fuzzing {

// Parses the input (up to its first NUL) and checks what came back: a
// successful parse must pass the structural validator and dump cleanly, and
// every parse must give back all the working memory it took. Returns an
// empty string, or what went wrong.
std::string CheckInput(const uint8_t* data, size_t size);

}  // namespace zv::kelq::fuzzing
