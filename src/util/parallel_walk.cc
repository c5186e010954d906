/*
 * Walks many folder trees with several threads that draw work from one stack guarded by mu_. A
 * walker takes a folder, descends it with its own TreeWalk, and may push subfolders back through
 * Give for idle walkers. The walk ends when the stack is empty and no walker is inside a folder;
 * Run then returns once the jthreads have joined.
 */
#include "util/parallel_walk.h"

#include <thread>

#include "util/fs.h"

namespace tarvolk::util {

void ParallelWalk::Run(std::vector<Folder> roots) {
  stack_ = std::move(roots);
  queued_ = stack_.size();
  int window = WindowFor(threads_);
  std::vector<std::jthread> pool;
  for (int i = 1; i < threads_; i++) pool.emplace_back([this, window] { Work(window); });
  Work(window);  // the caller's thread is one of the walkers
}

void ParallelWalk::Give(Fd fd, std::string path, size_t root) {
  std::lock_guard lock(mu_);
  stack_.push_back({std::move(fd), std::move(path), root});
  // Relaxed order is enough: Wants reads this count without the lock as a mere hint.
  queued_.store(stack_.size(), std::memory_order_relaxed);
  cv_.notify_one();
}

void ParallelWalk::Work(int window) {
  TreeWalk walk(visit_, false, stop_, window, this);
  for (;;) {
    Folder dir;
    {
      std::unique_lock lock(mu_);
      // An empty stack alone is not the end, since a walker counted in active_ may still give
      // folders.
      cv_.wait(lock, [&] { return !stack_.empty() || active_ == 0; });
      if (stop_.stop_requested()) stack_.clear();  // closes the folders left
      if (stack_.empty()) {
        queued_.store(0, std::memory_order_relaxed);
        cv_.notify_all();
        return;
      }
      dir = std::move(stack_.back());
      stack_.pop_back();
      queued_.store(stack_.size(), std::memory_order_relaxed);
      active_++;
    }
    Fd fd = dir.fd.get() >= 0 ? std::move(dir.fd) : Fd(OpenPath(dir.path, kDirFlags));
    if (fd.get() >= 0) walk.Run(std::move(fd), std::move(dir.path), dir.root);
    std::lock_guard lock(mu_);
    active_--;
    if (active_ == 0 || !stack_.empty()) cv_.notify_all();
  }
}

}  // namespace tarvolk::util
