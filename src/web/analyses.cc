/*
 * Builds the answers of the three analyses and runs jobs on a fixed set of threads. RunAnalysis
 * queues a Task and waits on it; a pool thread takes it, runs the job, stores the result or the
 * exception in the Task and wakes the waiter. A Reporter whose stream has stopped and a waiter
 * whose `gone` turns true both ask for an early end through a std::stop_source, whose copies share
 * one state.
 */
#include "web/analyses.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "duplicates/duplicates.h"
#include "inventory/largefiles.h"
#include "platform/memory.h"
#include "util/fs.h"
#include "util/human.h"
#include "web/answer.h"

namespace tarvolk::web {

namespace {

using nlohmann::ordered_json;

// Passes the analysis' reports to a stream and turns a stream whose client
// has gone into a stop request.
class Reporter {
 public:
  Reporter(ProgStream& s, std::stop_source stop) : s_(s), stop_(std::move(stop)) {}
  void operator()(std::string_view stage, const std::string& path, int64_t n, int64_t total = 0) {
    s_.emit(stage, path, n, total);
    // Asked after each emit, so a client that left is noticed at a report, not between two.
    if (s_.stopped()) stop_.request_stop();
  }

 private:
  ProgStream& s_;
  std::stop_source stop_;
};

// Each duplicate group with the identities of its files beside them.
ordered_json groupsWithIds(const std::vector<duplicates::Group>& groups) {
  ordered_json out = ordered_json::array();
  for (const auto& g : groups) {
    ordered_json j = g;
    ordered_json ids = ordered_json::array();
    for (const auto& id : g.Ids) ids.push_back(util::FileIdText(id));
    j["ids"] = std::move(ids);
    out.push_back(std::move(j));
  }
  return out;
}

// One job of the pool and what its waiter learns of it.
struct Task {
  AnalysisJob job;
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by `mu`, as are `result` and `error`; the three are set together once the job has
  // ended.
  bool done = false;
  ordered_json result;
  std::exception_ptr error;
};

// Fixed threads over one queue, first in, first out. `mu_` guards the queue, the counts and the
// hook; it is not held while a job runs, so submit and counts do not wait for an analysis to end.
class Pool {
 public:
  Pool() {
    for (int i = 0; i < kAnalysisThreads; i++) {
      threads_.emplace_back([this](std::stop_token quit) { run(quit); });
    }
  }
  ~Pool() {
    // Every thread is asked before the first is joined (by the destruction of `threads_`), so they
    // wind down side by side.
    for (auto& t : threads_) t.request_stop();
    cv_.notify_all();
  }

  void submit(std::shared_ptr<Task> t) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(t));
    }
    cv_.notify_one();
  }

  AnalysisCounts counts() {
    std::lock_guard lock(mu_);
    return counts_;
  }

  void setHook(std::function<void(std::stop_token)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  void run(std::stop_token quit) {
    for (;;) {
      std::shared_ptr<Task> t;
      std::function<void(std::stop_token)> hook;
      {
        std::unique_lock lock(mu_);
        // Once `quit` is requested the wait returns whether the queue holds work: queued tasks are
        // still run, and a thread leaves when it finds the queue empty.
        if (!cv_.wait(lock, quit, [this] { return !queue_.empty(); })) return;
        t = std::move(queue_.front());
        queue_.pop_front();
        counts_.started++;
        // Copied under the lock, since it is called after the lock is released.
        hook = hook_;
      }
      execute(*t, hook);
      // What the analysis held is free now (its answer has moved to the
      // waiter): give it back, or each analysis would leave the process
      // larger by its peak.
      platform::ReleaseFreeMemory();
      platform::ReleaseFreeMemoryLater();  // and again once its answer is sent
      // Counted after the waiter was woken, so RunAnalysis can return a moment before `finished`
      // goes up. `t` keeps the Task alive here even when the waiter has already dropped it.
      std::lock_guard lock(mu_);
      counts_.finished++;
      if (t->stop.stop_requested()) counts_.stopped++;
    }
  }

  // Catches everything, since an exception leaving a thread's function ends the process. The job
  // runs without `t.mu`, which the waiter needs for its polling; the lock is taken only to publish
  // the outcome.
  static void execute(Task& t, const std::function<void(std::stop_token)>& hook) {
    ordered_json result;
    std::exception_ptr error;
    try {
      if (hook) hook(t.stop.get_token());
      result = t.job(t.stop);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(t.mu);
    t.result = std::move(result);
    t.error = error;
    t.done = true;
    t.cv.notify_all();
  }

  std::mutex mu_;
  // The _any form, because std::condition_variable cannot wait with a stop token.
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Task>> queue_;
  AnalysisCounts counts_;
  std::function<void(std::stop_token)> hook_;
  std::vector<std::jthread> threads_;  // last: they stop before the rest goes
};

// Built at the first call, so no thread starts until an analysis, the counts or the hook asks for
// the pool.
Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

ordered_json LargeFilesAnswer(int64_t min_mb, int days, ProgStream* stream, std::stop_source stop) {
  const std::string home = util::Home();
  const int64_t min_bytes = util::MegabytesToBytes(min_mb);
  std::vector<model::Item> items;
  // Without a stream nothing is reported, and a stop can come only through the caller's `stop`.
  if (stream == nullptr) {
    items = inventory::LargeFilesProgress(home, min_bytes, days, nullptr, stop.get_token());
  } else {
    Reporter r(*stream, stop);
    items = inventory::LargeFilesProgress(
        home, min_bytes, days, [&](const std::string& p, int64_t n) { r("large", p, n); },
        stop.get_token());
  }
  return SortedObject({{"items", items}});
}

ordered_json SpaceLensAnswer(const std::string& dir, int top, int depth, ProgStream* stream,
                             std::stop_source stop) {
  inventory::LensResult res;
  if (stream == nullptr) {
    res = inventory::SpaceLensProgress(dir, top, depth, nullptr, stop.get_token());
  } else {
    Reporter r(*stream, stop);
    res = inventory::SpaceLensProgress(
        dir, top, depth, [&](const std::string& p, int64_t n) { r("lens", p, n); },
        stop.get_token());
  }
  return SortedObject({{"dir", dir}, {"items", res.items}, {"total", res.total}});
}

ordered_json DuplicatesAnswer(const std::string& dir, int64_t min_mb, ProgStream* stream,
                              std::stop_source stop) {
  const int64_t min_bytes = util::MegabytesToBytes(min_mb);
  // Where the walk starts, before it starts: the clean acts there only.
  const std::string real_dir = util::RealPath(dir).value_or("");
  duplicates::Result res;
  if (stream == nullptr) {
    res = duplicates::FindProgress(dir, min_bytes, nullptr, stop.get_token());
  } else {
    Reporter r(*stream, stop);
    // The finder names the stages itself, so the Reporter is passed as it is; std::ref lends it
    // for the call instead of copying it.
    res = duplicates::FindProgress(dir, min_bytes, std::ref(r), stop.get_token());
  }
  return SortedObject({{"dir", dir},
                       {"groups", groupsWithIds(res.Groups)},
                       {"real_dir", real_dir},
                       {"scanned_files", res.ScannedFiles},
                       {"total_wasted", res.TotalWasted}});
}

// The Task is shared with the pool, so it lives as long as either side needs it. A stop is only a
// request: the wait goes on until the job has ended, so what `job` captured by reference from the
// caller stays alive while it runs. A client that leaves after 250 ms is noticed at about the 300
// ms check.
ordered_json RunAnalysis(const AnalysisJob& job, const std::function<bool()>& gone) {
  auto t = std::make_shared<Task>();
  t->job = job;
  pool().submit(t);
  std::unique_lock lock(t->mu);
  // `done` is tested before the first sleep, so a job that ended before the lock was taken is not
  // missed. `gone` is called with `t->mu` held, which the pool needs only to publish the outcome.
  while (!t->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return t->done; })) {
    if (!t->stop.stop_requested() && gone && gone()) t->stop.request_stop();
  }
  if (t->error) std::rethrow_exception(t->error);
  return std::move(t->result);
}

AnalysisCounts analysisCounts() { return pool().counts(); }

void setAnalysisHookForTesting(std::function<void(std::stop_token)> hook) {
  pool().setHook(std::move(hook));
}

}  // namespace tarvolk::web
