/*
 * Checks that a claim on a name shuts out a second claim, within one process and across a fork,
 * and that the name is free again once its owner leaves scope or is killed. The names carry the
 * process id, so that test programs running side by side do not block each other.
 */
#include "zv/platform/named_object.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zv::platform {
namespace {

std::string UniqueName(const char* tag) { return std::string(tag) + "-" + std::to_string(getpid()); }

TEST(NamedObject, CollidesWithinTheProcessAndIsFreedWithTheClaim) {
  const std::string name = UniqueName("collide");
  {
    auto first = NamedObjectClaim::Claim(name);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(NamedObjectClaim::Claim(name).has_value());
    // Moving carries the hold along: the name stays taken until this block ends.
    auto moved = std::move(*first);
    EXPECT_FALSE(NamedObjectClaim::Claim(name).has_value());
  }
  EXPECT_TRUE(NamedObjectClaim::Claim(name).has_value());
}

TEST(NamedObject, LongNamesStayDistinct) {
  // The names differ only in their last character, behind 150 filler characters, so cutting them
  // short would make b collide with a.
  const std::string base = UniqueName("long") + std::string(150, 'x');
  auto a = NamedObjectClaim::Claim(base + "a");
  auto b = NamedObjectClaim::Claim(base + "b");
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  EXPECT_FALSE(NamedObjectClaim::Claim(base + "a").has_value());
}

TEST(NamedObject, CollidesAcrossProcessesAndDiesWithItsOwner) {
  const std::string name = UniqueName("cross");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = NamedObjectClaim::Claim(name);
    char ok = claim ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();  // killed by the parent, never cleaned up by itself
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has reported, so the parent's claim is tried only after the child's.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_FALSE(NamedObjectClaim::Claim(name).has_value());
  kill(child, SIGKILL);
  int status;
  // Waits until the child is really gone; right after kill it could still hold the name.
  waitpid(child, &status, 0);
  EXPECT_TRUE(NamedObjectClaim::Claim(name).has_value());
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace zv::platform
