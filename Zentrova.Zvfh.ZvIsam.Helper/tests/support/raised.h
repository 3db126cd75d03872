// What a call raises, for tests that check exception kinds and messages.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zv_tests {

// True when raise() throws a Caught (its message to *message); false when it
// throws something else or nothing.
template <typename Caught>
bool CaughtAs(const std::function<void()>& raise, std::string* message = nullptr) {
  try {
    raise();
  } catch (const Caught& e) {
    if (message) *message = e.what();
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

// The message of the E that f() raises; a test failure when it raises none.
template <typename E, typename F>
std::string MessageOf(F&& f) {
  std::string message;
  if (!CaughtAs<E>(std::forward<F>(f), &message)) ADD_FAILURE() << "no exception of the expected kind";
  return message;
}

}  // namespace zv_tests
