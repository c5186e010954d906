// An owned file descriptor: held in an Fd, a descriptor is closed on every
// path out of the scope that opened it, so an error path only returns.
// No shared state; an Fd is used by one thread at a time.
#pragma once

namespace tarvolk::util {

// An owned file descriptor, closed on destruction; -1 when empty. Closing
// leaves errno as it was, so an error path may read errno after the
// descriptors of its scope are gone.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the descriptor, which the caller now closes.
  int release();

 private:
  int fd_ = -1;
};

}  // namespace tarvolk::util
