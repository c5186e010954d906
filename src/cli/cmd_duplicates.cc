// The duplicates command: flags, one search, the grouped report.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "duplicates/duplicates.h"
#include "report/report.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// The search, with a live line on a terminal's standard error; the line is
// cleared (Progress's destructor) before the caller prints the result.
duplicates::Result findWithProgress(const std::string& dir, int64_t minBytes) {
  Progress progress;
  if (!progress.enabled()) return duplicates::Find(dir, minBytes);
  // The lambda refers to the local `progress`, which lives until this function returns. The result
  // is built before that destructor runs.
  return duplicates::FindProgress(
      dir, minBytes,
      [&](std::string_view stage, const std::string& path, int64_t count, int64_t total) {
        if (!progress.Due()) return;
        // A total of zero or less counts as unknown and is left out: count 12 of total 40 gives
        // "12/40", while total 0 gives just "12".
        const std::string of =
            total > 0 ? util::Format("/%lld", static_cast<long long>(total)) : "";
        // A string_view need not end in a null byte, so its length is passed as the precision; a
        // plain %s could read past the end of the stage name.
        progress.Show(util::Format("%.*s: %lld%s %s", static_cast<int>(stage.size()), stage.data(),
                                   static_cast<long long>(count), of.c_str(), path.c_str()));
      });
}

}  // namespace

int cmdDuplicates(const Args& args) {
  FlagSet fs("duplicates");
  std::string dir;
  int64_t min_size, limit;
  bool json;
  fs.String("dir", &dir, util::Home(), "root directory to scan");
  fs.Int("min-size", &min_size, 1, "minimum file size in MB");
  fs.Bool("json", &json, false, "machine-readable output");
  fs.Int("limit", &limit, 0, "max groups printed (0 = all)");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  // A positional directory wins over --dir, even when both are given.
  if (!fs.Args().empty()) dir = fs.Args().front();

  duplicates::Result res = findWithProgress(dir, util::MegabytesToBytes(min_size));
  if (json) {
    // The JSON holds the whole result: --limit is applied only to the text report below.
    report::JSON(std::cout, nlohmann::ordered_json(res));
    return 0;
  }
  std::cout << util::Format(
      "重复文件（≥ %lld MB，组内首文件为保留候选）：可回收 %s / 扫描 %lld 个文件\n\n",
      static_cast<long long>(min_size), util::HumanSize(res.TotalWasted).c_str(),
      static_cast<long long>(res.ScannedFiles));
  size_t shown = res.Groups.size();
  // The test for a positive limit comes first, since a negative one converted to unsigned would
  // become huge. With 12 groups, a limit of 5 shows 5 and the last line reports 7 left out; 0
  // shows all 12.
  if (limit > 0 && static_cast<uint64_t>(limit) < shown) shown = static_cast<size_t>(limit);
  for (size_t i = 0; i < shown; i++) {
    const auto& g = res.Groups[i];
    std::cout << util::Format("── 组 %zu：%s × %zu 份（可回收 %s）──\n", i + 1,
                              util::HumanSize(g.Size).c_str(), g.Files.size(),
                              util::HumanSize(g.Wasted).c_str());
    // The first file of a group gets the keep mark, so the report relies on the order in which the
    // search returned the files.
    for (size_t k = 0; k < g.Files.size(); k++) {
      std::cout << util::Format("    [%s] %s\n", k == 0 ? "保留" : "  ",
                                util::Printable(g.Files[k]).c_str());
    }
  }
  if (shown < res.Groups.size()) {
    std::cout << util::Format("… 另有 %zu 组未显示\n", res.Groups.size() - shown);
  }
  return 0;
}

}  // namespace tarvolk::cli
