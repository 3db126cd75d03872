// Alias tables: named replacement texts that a '#name()' reference in a
// statement expands to. A parse creates an empty table of its own, so with
// the exported interface every such reference fails.
#pragma once

#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>

namespace zv::kelq {

class CAlias_Interface {
 public:
  // Results of lookupAlias.
  static constexpr int kFound = 1;
  static constexpr int kBadArgument = -1;
  static constexpr int kNotFound = -4;
  static constexpr int kBufferTooSmall = -7;

  virtual ~CAlias_Interface() = default;
  // Copies the replacement of `name` (case-insensitive) into buffer, whose
  // size *length gives; stores the length used, terminator included. When
  // the buffer is too small, stores the length needed.
  virtual int lookupAlias(const char* name, char* buffer, int32_t* length) = 0;
};

class CAlias final : public CAlias_Interface {
 public:
  // A null replacement expands to the empty text.
  void AddPair(std::string name, std::optional<std::string> replacement);
  int lookupAlias(const char* name, char* buffer, int32_t* length) override;

 private:
  struct Pair {
    std::string name;
    std::optional<std::string> replacement;
  };
  std::forward_list<Pair> pairs_;
};

}  // namespace zv::kelq
