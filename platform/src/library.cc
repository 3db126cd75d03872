/*
 * Owns one loaded module per object and unloads it on destruction, on reassignment or on request.
 * Moves leave a null handle behind, so two objects never unload the same load.
 */
#include "zv/platform/library.h"

#include <dlfcn.h>

#include <utility>

#include "file_sys.h"
#include "zv/platform/win_error.h"

namespace zv::platform {

Library::~Library() { Unload(); }

Library::Library(Library&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Unload();
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

uint32_t Library::Load(const std::string& name, Library* out) {
  if (out == nullptr || name.empty()) return win_error::kInvalidParameter;
  void* module = sys::LoadLibrary(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return win_error::kModuleNotFound;
  Library loaded;
  loaded.module_ = module;
  *out = std::move(loaded);
  return win_error::kSuccess;
}

void* Library::Find(const char* symbol) const {
  if (module_ == nullptr || symbol == nullptr) return nullptr;
  return sys::FindSymbol(module_, symbol);
}

void Library::Unload() {
  if (module_ == nullptr) return;
  sys::UnloadLibrary(std::exchange(module_, nullptr));
}

}  // namespace zv::platform
