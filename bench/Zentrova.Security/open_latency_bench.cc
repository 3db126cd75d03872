// SecurityManager::Open at the default scrypt cost, beside the key
// derivation alone at the same cost: there is no target, the derivation is
// the price of opening and the limit it sets.
#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <string>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "Zentrova/Security/SecurityManager.h"
#include "ratios.h"

namespace {

namespace crypto = Zentrova::Security::Cryptography;

constexpr char kIdentity[] = "benchmark identity";

// Owns a temporary directory holding one encrypted configuration, with the user and identity that
// the benchmark opens it with; the destructor removes both.
struct BenchFile {
  std::string dir;
  std::string path;
  BenchFile() {
    // This must be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zvsecbench.XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/security.dat";
    crypto::DataConfig config;
    config.Security.Options = crypto::SecurityOptions::Enabled;
    config.UserList.push_back({"alice", "alice-pw", crypto::UserMode::Registered});
    crypto::DataEncryptConfig aes;
    aes.ID = "main";
    aes.AlgoID = crypto::AlgorithmID::AES;
    aes.Key.assign(32, 1);
    aes.IV.assign(16, 2);
    config.AlgorithmList.push_back(aes);
    std::string error;
    // The default cost matches the one BM_ScryptAlone uses; the ratio means nothing if the two
    // differ.
    crypto::EncryptReadWriter::Write(path, kIdentity, {}, config, crypto::ScryptCost{}, &error);
  }
  ~BenchFile() { std::filesystem::remove_all(dir); }
};

void BM_SecurityManagerOpen(benchmark::State& state) {
  // Static, so the file and its own key derivation are made once, outside the timed loop, even
  // when the library calls this function several times.
  static BenchFile file;
  crypto::ZvSecurity::SetLogonChecker(
      [](std::string_view, std::string_view, crypto::LogonType) { return crypto::LogonStatus::LoggedOn; });
  Zentrova::Security::SecuritySettings settings;
  settings.Identity = kIdentity;
  for (auto _ : state) {
    // A new manager each time keeps state in the object from carrying over; its construction and
    // Close are timed too.
    Zentrova::Security::SecurityManager manager(file.path, settings);
    if (manager.Open("alice", "alice-pw") != Zentrova::ZvAccess::Granted) state.SkipWithError("Open failed");
    manager.Close();
  }
  // The checker is shared by the whole process, so it is cleared once the loop ends.
  crypto::ZvSecurity::SetLogonChecker(nullptr);
}
// UseRealTime adds "/real_time" to the reported name, and the names in main must include it.
BENCHMARK(BM_SecurityManagerOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScryptAlone(benchmark::State& state) {
  const crypto::ScryptCost cost;
  const std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> key;
  for (auto _ : state) {
    // The length leaves out the terminating NUL. N is 2^Log2N, and scrypt needs about 128 * N * r
    // bytes: Log2N 15 with r 8 would take 32 MiB. A cost above the 128 MiB limit given here makes
    // the call fail.
    if (EVP_PBE_scrypt(kIdentity, sizeof kIdentity - 1, salt.data(), salt.size(), uint64_t{1} << cost.Log2N, cost.R,
                       cost.P, uint64_t{128} << 20, key.data(), key.size()) != 1)
      state.SkipWithError("scrypt failed");
    // Keeps the compiler from dropping work whose result is not otherwise read.
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ScryptAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const crypto::ScryptCost cost;
  zv::bench::AddNote("Open latency at the default scrypt cost (2^" + std::to_string(cost.Log2N) + ", r " +
                     std::to_string(cost.R) + ", p " + std::to_string(cost.P) +
                     "): no target; the key derivation alone is the limit");
  return zv::bench::RunWithRatios(argc, argv,
                                  {{"SecurityManager::Open / scrypt alone", "BM_SecurityManagerOpen/real_time",
                                    "BM_ScryptAlone/real_time", 0}});
}
