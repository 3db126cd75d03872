// "Any value" parameters of the managed runtime are std::any. A type test is
// exact, as the runtime's is: an int32 is not an int64, a std::string_view is
// not a string, and an empty std::any (null) is of no type.
#pragma once

#include <any>
#include <typeinfo>

namespace zv::managed {

template <typename T>
bool IsOfType(const std::any& value) {
  return value.has_value() && value.type() == typeid(T);
}

template <typename... Ts>
bool IsOfAnyType(const std::any& value) {
  return (IsOfType<Ts>(value) || ...);
}

}  // namespace zv::managed
