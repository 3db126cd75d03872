// The files the fuzz inputs are read from: a scratch folder per target and
// the bytes of one input written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::trans::fuzzing {

// A new folder (under /dev/shm when it can be written, else /tmp) named
// after `prefix`, holding a folder where the directory's failure log would
// be: every failure record is then dropped at once (as when a log cannot be
// opened) instead of growing a file with each input. /tmp itself when no
// folder can be made.
std::string MakeScratchDir(const std::string& prefix);

// Writes the bytes as the whole file at `path`; false, with no file left,
// when they cannot all be written.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace zv::trans::fuzzing
