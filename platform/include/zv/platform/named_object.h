// Names of kernel objects (events, semaphores, mappings) in one namespace
// shared by every process of the machine's network namespace.
//
// A claim reserves a name for as long as it lives. A second claim of a live
// name fails, in this process or in any other. A claim ends with its owner:
// when the claim is destroyed, or when the owning process ends in any way,
// crashes included, because the name is held by an abstract-namespace socket
// that the kernel removes with its last descriptor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

class NamedObjectClaim {
 public:
  // Claims `name`; nullopt when it is already claimed or the claim could not
  // be registered with the system.
  static std::optional<NamedObjectClaim> Claim(std::string_view name);

  NamedObjectClaim(NamedObjectClaim&& other) noexcept;
  NamedObjectClaim& operator=(NamedObjectClaim&& other) noexcept;
  ~NamedObjectClaim();

  const std::string& name() const { return name_; }

 private:
  NamedObjectClaim(std::string name, int socket) : name_(std::move(name)), socket_(socket) {}
  void Reset();

  std::string name_;
  int socket_ = -1;
};

}  // namespace zv::platform
