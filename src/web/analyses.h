// The three disk analyses as the dashboard runs them, each answering the
// object of its plain request and of its stream's `done` event. Given a
// progress stream, an analysis reports to it and stops early once the
// stream's client has gone: a reload must not leave a whole-home hash
// running with nobody to read it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "web/sse.h"

namespace tarvolk::web {

// {"items"}: the large files below the home folder, `min_mb` megabytes or
// bigger (0: no size condition) or older than `days` (0: no age condition).
nlohmann::ordered_json LargeFilesAnswer(int64_t min_mb, int days, ProgStream* stream);

// {"dir", "items", "total"}: the space lens of `dir` (stage "lens").
nlohmann::ordered_json SpaceLensAnswer(const std::string& dir, int top, int depth,
                                       ProgStream* stream);

// {"dir", "groups", "scanned_files", "total_wasted"}: the duplicates below
// `dir` of `min_mb` megabytes or more (the finder's own stage names).
nlohmann::ordered_json DuplicatesAnswer(const std::string& dir, int64_t min_mb, ProgStream* stream);

}  // namespace tarvolk::web
