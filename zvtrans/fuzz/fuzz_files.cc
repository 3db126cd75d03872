/*
 * Makes the scratch folder for a fuzz target and writes each input there as one complete file.
 */
#include "fuzz_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::trans::fuzzing {

std::string MakeScratchDir(const std::string& prefix) {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(shm) + "/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string("/tmp");
  const std::string folder = pattern.substr(pattern.rfind('/') + 1);
  mkdir((pattern + "/" + folder + ".err").c_str(), 0700);
  return pattern;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure too, so a truncated input is removed and never read as if it
  // were the whole one.
  const bool whole = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!whole) unlink(path.c_str());
  return whole;
}

}  // namespace zv::trans::fuzzing
