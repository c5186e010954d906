#include "util/sys_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"

namespace tarvolk::util {
namespace {

TEST(SysError, OpPathAndTheReasonInLowerCase) {
  struct {
    const char* op;
    const char* path;
    int code;
    const char* want;
  } cases[] = {
      {"open", "/x", ENOENT, "open /x: no such file or directory"},
      {"rename", "a b", EACCES, "rename a b: permission denied"},
      {"mkdir", "/x/y", ENOTDIR, "mkdir /x/y: not a directory"},
      {"open", "/x", EEXIST, "open /x: file exists"},
      {"remove", "/x", EPERM, "remove /x: operation not permitted"},
  };
  for (const auto& c : cases) {
    OpError e = sysError(c.op, c.path, c.code);
    EXPECT_EQ(e.message, c.want);
    EXPECT_EQ(e.code, c.code) << c.want;
    EXPECT_EQ(sysFail(c.op, c.path, c.code).error().message, c.want);
  }
  // A value the system has no text for still reads in lower case.
  std::string unknown = sysReason(123456);
  EXPECT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << unknown;
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceKeepingErrnoAndGivesUpOnRelease) {
  int raw = -1;
  {
    Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = fd.get();
    ASSERT_GE(raw, 0);
  }
  EXPECT_FALSE(isOpen(raw));
  {
    Fd stale(raw);   // no longer open: closing it fails with EBADF
    errno = EACCES;  // what an error path is about to report
  }
  EXPECT_EQ(errno, EACCES);

  Fd a(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int first = a.get();
  Fd next(open("/dev/null", O_RDONLY | O_CLOEXEC));  // another number: `first` is still open
  a = std::move(next);
  EXPECT_FALSE(isOpen(first));
  Fd b(std::move(a));
  EXPECT_EQ(a.get(), -1);
  int kept = b.release();
  EXPECT_EQ(b.get(), -1);
  EXPECT_TRUE(isOpen(kept));
  close(kept);
}

}  // namespace
}  // namespace tarvolk::util
