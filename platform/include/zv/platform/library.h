// Libraries loaded at run time and their entry points (the part of the
// system that LoadLibrary, GetProcAddress and FreeLibrary are on Windows),
// through the platform's call table (file.h), so tests can make a load or a
// lookup fail.
#pragma once

#include <cstdint>
#include <string>

namespace zv::platform {

// One loaded library, unloaded with the object.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads `name` (a path, or a name the system's search finds) with all its
  // symbols resolved now and kept local: 0, or 126 (module not found) when
  // it cannot be loaded.
  static uint32_t Load(const std::string& name, Library* out);

  bool is_loaded() const { return module_ != nullptr; }
  // The address of an entry point; null when the library has none of that
  // name (or is not loaded).
  void* Find(const char* symbol) const;
  // Unloads the library (nothing when none is loaded).
  void Unload();

 private:
  void* module_ = nullptr;
};

}  // namespace zv::platform
