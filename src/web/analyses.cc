#include "web/analyses.h"

#include <stop_token>

#include "duplicates/duplicates.h"
#include "inventory/largefiles.h"
#include "util/fs.h"
#include "util/human.h"
#include "web/answer.h"

namespace tarvolk::web {

namespace {

// Passes the analysis' reports to a stream and turns a stream whose client
// has gone into a stop request.
class Reporter {
 public:
  explicit Reporter(ProgStream& s) : s_(s) {}
  void operator()(std::string_view stage, const std::string& path, int64_t n, int64_t total = 0) {
    s_.emit(stage, path, n, total);
    if (s_.stopped()) stop_.request_stop();
  }
  std::stop_token token() const { return stop_.get_token(); }

 private:
  ProgStream& s_;
  std::stop_source stop_;
};

}  // namespace

nlohmann::ordered_json LargeFilesAnswer(int64_t min_mb, int days, ProgStream* stream) {
  const std::string home = util::Home();
  const int64_t min_bytes = util::MegabytesToBytes(min_mb);
  std::vector<model::Item> items;
  if (stream == nullptr) {
    items = inventory::LargeFiles(home, min_bytes, days);
  } else {
    Reporter r(*stream);
    items = inventory::LargeFilesProgress(
        home, min_bytes, days, [&](const std::string& p, int64_t n) { r("large", p, n); },
        r.token());
  }
  return SortedObject({{"items", items}});
}

nlohmann::ordered_json SpaceLensAnswer(const std::string& dir, int top, int depth,
                                       ProgStream* stream) {
  inventory::LensResult res;
  if (stream == nullptr) {
    res = inventory::SpaceLens(dir, top, depth);
  } else {
    Reporter r(*stream);
    res = inventory::SpaceLensProgress(
        dir, top, depth, [&](const std::string& p, int64_t n) { r("lens", p, n); }, r.token());
  }
  return SortedObject({{"dir", dir}, {"items", res.items}, {"total", res.total}});
}

nlohmann::ordered_json DuplicatesAnswer(const std::string& dir, int64_t min_mb,
                                        ProgStream* stream) {
  const int64_t min_bytes = util::MegabytesToBytes(min_mb);
  duplicates::Result res;
  if (stream == nullptr) {
    res = duplicates::Find(dir, min_bytes);
  } else {
    Reporter r(*stream);
    res = duplicates::FindProgress(dir, min_bytes, std::ref(r), r.token());
  }
  return SortedObject({{"dir", dir},
                       {"groups", res.Groups},
                       {"scanned_files", res.ScannedFiles},
                       {"total_wasted", res.TotalWasted}});
}

}  // namespace tarvolk::web
