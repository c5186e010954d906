// The parallel tree walk (util/walk.h): several TreeWalk walkers share a
// small stack of folders, the caller's thread being one of them. Internal
// to the walk; one ParallelWalk runs once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/tree_walk.h"
#include "util/walk.h"

namespace tarvolk::util {

// Each folder of the shared stack is tagged with the root it lies under. A
// walker descends on its own and gives a folder it finds to the stack only
// while the stack holds fewer than one per walker, so idle walkers find
// work and the stack (each entry an open descriptor) stays small.
class ParallelWalk final : public Sharing {
 public:
  struct Folder {
    Fd fd;  // empty: not opened yet, opened by path when taken
    std::string path;
    size_t root;
  };

  ParallelWalk(const WalkVisitor& visit, int threads, std::stop_token stop)
      : visit_(visit), threads_(threads), stop_(std::move(stop)) {}

  // Walks below every folder of `roots` with `threads` walkers; returns
  // when all are done or the stop was requested.
  void Run(std::vector<Folder> roots);

  bool Wants() const override {
    return queued_.load(std::memory_order_relaxed) < static_cast<size_t>(threads_);
  }
  void Give(Fd fd, std::string path, size_t root) override;

 private:
  void Work(int window);

  const WalkVisitor& visit_;
  int threads_;
  std::stop_token stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Folder> stack_;
  std::atomic<size_t> queued_{0};
  int active_ = 0;
};

}  // namespace tarvolk::util
