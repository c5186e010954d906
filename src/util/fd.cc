/*
 * Closes descriptors for their owner; release empties the source of a move, so two Fds do not
 * close the same descriptor.
 */
#include "util/fd.h"

#include <unistd.h>

#include <cerrno>

namespace tarvolk::util {

namespace {

void closeKeepingErrno(int fd) {
  int e = errno;
  close(fd);
  errno = e;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) closeKeepingErrno(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) closeKeepingErrno(fd_);
    fd_ = o.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace tarvolk::util
