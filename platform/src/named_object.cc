/*
 * Claims a name for as long as an object lives, so that a second claim fails in this process or
 * another one. A claim first checks the process's own set of names, then binds a socket to an
 * abstract address derived from the name. The open socket is the claim: the kernel frees the
 * address when it closes, even if the process dies. One mutex covers the set together with the
 * bind and close that go with it.
 */
#include "zv/platform/named_object.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace zv::platform {
namespace {

// Names of this process, checked first so that a claim collides within the
// process even where sockets are unavailable.
std::mutex& LocalMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string>& LocalNames() {
  static std::set<std::string> names;
  return names;
}

uint64_t Fnv1a(std::string_view text, uint64_t basis) {
  uint64_t hash = basis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The socket address for a name. Short names are used as they are; longer
// ones are replaced by two independent 64-bit hashes and their length.
socklen_t AddressFor(std::string_view name, sockaddr_un* address) {
  static constexpr std::string_view kPrefix = "zv.kernel-object/";
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  char* path = address->sun_path + 1;  // abstract namespace: leading NUL
  const size_t room = sizeof address->sun_path - 1;
  size_t length;
  // Linux gives sun_path 108 bytes, which leaves 107 after the NUL. The prefix takes 17, so names
  // of up to 90 bytes are used directly.
  if (kPrefix.size() + name.size() <= room) {
    std::memcpy(path, kPrefix.data(), kPrefix.size());
    std::memcpy(path + kPrefix.size(), name.data(), name.size());
    length = kPrefix.size() + name.size();
  } else {
    length = static_cast<size_t>(std::snprintf(path, room, "%s#%016llx%016llx:%zu", kPrefix.data(),
                                               static_cast<unsigned long long>(Fnv1a(name, 0xcbf29ce484222325ULL)),
                                               static_cast<unsigned long long>(Fnv1a(name, 0x84222325cbf29ce4ULL)),
                                               name.size()));
  }
  // An abstract address is compared over its full length, so only the bytes in use are counted.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

std::optional<NamedObjectClaim> NamedObjectClaim::Claim(std::string_view name) {
  std::string key(name);
  // Held until the name is inserted, so two threads cannot both pass the check for the same name.
  std::lock_guard lock(LocalMutex());
  if (LocalNames().count(key) != 0) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address;
  const socklen_t length = AddressFor(name, &address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return std::nullopt;
  }
  LocalNames().insert(key);
  return NamedObjectClaim(std::move(key), fd);
}

NamedObjectClaim::NamedObjectClaim(NamedObjectClaim&& other) noexcept
    : name_(std::move(other.name_)), socket_(other.socket_) {
  // A socket of -1 marks an object without a claim, which makes Reset on it do nothing.
  other.socket_ = -1;
}

NamedObjectClaim& NamedObjectClaim::operator=(NamedObjectClaim&& other) noexcept {
  if (this != &other) {
    Reset();
    name_ = std::move(other.name_);
    socket_ = other.socket_;
    other.socket_ = -1;
  }
  return *this;
}

NamedObjectClaim::~NamedObjectClaim() { Reset(); }

void NamedObjectClaim::Reset() {
  if (socket_ < 0) return;
  std::lock_guard lock(LocalMutex());
  // Closing and erasing share one lock, so another thread here never finds the name gone from the
  // set while its address is still bound.
  close(socket_);
  socket_ = -1;
  LocalNames().erase(name_);
}

}  // namespace zv::platform
