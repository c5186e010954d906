// The three disk analyses as the dashboard runs them, each answering the
// object of its plain request and of its stream's `done` event, and the
// small pool of threads of their own that they run on. An analysis stops
// early once its client has gone (the stream's writes fail, or the plain
// request's connection closes): a reload or a page closed must not leave a
// whole-home hash running with nobody to read it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "web/sse.h"

namespace tarvolk::web {

// {"items"}: the large files below the home folder, `min_mb` megabytes or
// bigger (0: no size condition) or older than `days` (0: no age condition).
nlohmann::ordered_json LargeFilesAnswer(int64_t min_mb, int days, ProgStream* stream,
                                        std::stop_source stop = {});

// {"dir", "items", "total"}: the space lens of `dir` (stage "lens").
nlohmann::ordered_json SpaceLensAnswer(const std::string& dir, int top, int depth,
                                       ProgStream* stream, std::stop_source stop = {});

// {"dir", "groups", "real_dir", "scanned_files", "total_wasted"}: the
// duplicates below `dir` of `min_mb` megabytes or more (the finder's own
// stage names). "real_dir" is where `dir` really was when the scan began
// (links resolved; "" when it did not exist), and each group carries "ids"
// beside its "files": each file's identity as the scan found it
// (util::FileIdText). A duplicate clean sends both back, so that it removes
// only what the scan found, where it found it.
nlohmann::ordered_json DuplicatesAnswer(const std::string& dir, int64_t min_mb, ProgStream* stream,
                                        std::stop_source stop = {});

// Given a progress stream, the answers report to it, and a stream whose
// client has gone requests `stop`; so does a stop requested from outside.

// --- the analysis pool ---

// Threads of the analysis pool: the analyses a page can run side by side
// (duplicates, large files, space lens), whatever the number of
// connections. A further one waits for a thread.
inline constexpr int kAnalysisThreads = 3;

using AnalysisJob = std::function<nlohmann::ordered_json(std::stop_source)>;

// Runs `job` on the analysis pool and returns its answer. While it waits
// or runs, `gone` is asked every 100 ms; once true, the job's stop is
// requested (a job that has not started yet then starts stopped). When the
// job ends, the memory the allocator freed is given back to the system.
// An exception of the job is thrown again here. Thread-safe.
nlohmann::ordered_json RunAnalysis(const AnalysisJob& job, const std::function<bool()>& gone);

// What the pool has run since the process started: jobs started, finished,
// and finished with their stop requested. Thread-safe.
struct AnalysisCounts {
  int64_t started = 0;
  int64_t finished = 0;
  int64_t stopped = 0;
};
AnalysisCounts analysisCounts();

// For tests: `hook` runs on the pool's thread before each job, with the
// job's stop token (a test holds a job there until its stop is requested).
// Empty: none. Set it while no analysis runs.
void setAnalysisHookForTesting(std::function<void(std::stop_token)> hook);

}  // namespace tarvolk::web
