#include "web/analyses.h"

#include "duplicates/duplicates.h"
#include "inventory/largefiles.h"
#include "util/fs.h"
#include "util/human.h"
#include "web/answer.h"

namespace tarvolk::web {

nlohmann::ordered_json LargeFilesAnswer(int64_t min_mb, int days, ProgStream* stream) {
  const std::string home = util::Home();
  const int64_t min_bytes = util::MegabytesToBytes(min_mb);
  std::vector<model::Item> items;
  if (stream == nullptr) {
    items = inventory::LargeFiles(home, min_bytes, days);
  } else {
    items = inventory::LargeFilesProgress(
        home, min_bytes, days,
        [stream](const std::string& p, int64_t n) { stream->emit("large", p, n); });
  }
  return SortedObject({{"items", items}});
}

nlohmann::ordered_json SpaceLensAnswer(const std::string& dir, int top, int depth,
                                       ProgStream* stream) {
  inventory::LensResult res;
  if (stream == nullptr) {
    res = inventory::SpaceLens(dir, top, depth);
  } else {
    res = inventory::SpaceLensProgress(
        dir, top, depth, [stream](const std::string& p, int64_t n) { stream->emit("lens", p, n); });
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
    res = duplicates::FindProgress(
        dir, min_bytes, [stream](std::string_view stage, const std::string& p, int64_t n) {
          stream->emit(stage, p, n);
        });
  }
  return SortedObject({{"dir", dir},
                       {"groups", res.Groups},
                       {"scanned_files", res.ScannedFiles},
                       {"total_wasted", res.TotalWasted}});
}

}  // namespace tarvolk::web
