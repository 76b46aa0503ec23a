#include "common/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace scanreport {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor is closed once, by whichever object holds it last, and not
// by one that gave it up.
TEST(FdTest, TheLastHolderClosesTheDescriptorOnce) {
  const int raw = ::dup(STDIN_FILENO);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first.is_open());
    Fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  Fd given(::dup(STDIN_FILENO));
  const int kept = given.release();
  EXPECT_FALSE(given.is_open());
  EXPECT_TRUE(is_open(kept));
  Fd replaced(::dup(STDIN_FILENO));
  const int old = replaced.get();
  replaced.reset(kept);
  EXPECT_FALSE(is_open(old));
  EXPECT_TRUE(replaced.close());
  EXPECT_FALSE(is_open(kept));
  EXPECT_TRUE(replaced.close());  // nothing held is nothing to fail
}

}  // namespace
}  // namespace scanreport
