// Bitwise operators for the enumerations whose values are combined as flags.
// An enumeration opts in with ZvIsamFlags(E) -> std::true_type, declared in
// its own namespace.
#pragma once

#include <type_traits>

namespace Zentrova::Zvfh::ZvIsam {

template <typename E>
concept FlagEnum = std::is_enum_v<E> && decltype(ZvIsamFlags(E{}))::value;

template <FlagEnum E>
constexpr E operator|(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}

template <FlagEnum E>
constexpr E operator&(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}

template <FlagEnum E>
constexpr E operator^(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));
}

template <FlagEnum E>
constexpr E operator~(E a) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(~static_cast<U>(a));
}

template <FlagEnum E>
constexpr E& operator|=(E& a, E b) {
  return a = a | b;
}

template <FlagEnum E>
constexpr E& operator&=(E& a, E b) {
  return a = a & b;
}

// True when every bit of flag is set in value.
template <FlagEnum E>
constexpr bool HasFlag(E value, E flag) {
  return (value & flag) == flag;
}

}  // namespace Zentrova::Zvfh::ZvIsam
