// A scratch directory under $TMPDIR (or /tmp), removed with the object.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace zv::bench {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "zv_bench") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zv::bench
