// Security files for the manager's tests, written at the cheapest scrypt
// cost with a test identity, in a temporary directory of their own.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "Zentrova/Security/SecurityManager.h"

namespace Zentrova::Security::testing {

inline constexpr char kTestIdentity[] = "identity of the tests";

// Keep the object alive as long as a manager may still read its files, since the destructor
// removes the directory with everything in it.
class SecurityFiles {
 public:
  SecurityFiles() {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/zvsecurity.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~SecurityFiles() { std::filesystem::remove_all(dir_); }

  // Builds a path without creating anything, which also serves tests that need a missing file.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string Write(const std::string& name, const Cryptography::DataConfig& config,
                    zv::managed::DateTime when = zv::managed::DateTime(2025, 1, 2, 3, 4, 5)) const {
    const std::string path = Path(name);
    std::string error;
    // An ASSERT macro needs a void function, so a failed write is recorded and the path is still
    // returned.
    EXPECT_TRUE(Cryptography::EncryptReadWriter::Write(path, kTestIdentity, Cryptography::DataEncryptHeader{when},
                                                       config, Cryptography::ScryptCost{1, 1, 1}, &error))
        << error;
    return path;
  }

 private:
  std::string dir_;
};

// The identity has to match the one used by Write, or opening the file ends in OpenFailed.
inline SecuritySettings TestSettings() {
  SecuritySettings settings;
  settings.Identity = kTestIdentity;
  return settings;
}

inline Cryptography::UserConfig User(const std::string& name, const std::string& password,
                                     Cryptography::UserMode mode = Cryptography::UserMode::Registered) {
  return Cryptography::UserConfig{name, password, mode};
}

}  // namespace Zentrova::Security::testing
