// A stop requested during a long disk analysis ends it early, whichever
// analysis and walker form runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stop_token>

#include "duplicates/duplicates.h"
#include "inventory/largefiles.h"
#include "support/support.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using testing::TempDir;
using testing::WriteText;

constexpr int kFolders = 40, kPerFolder = 5;

TEST(Stop, RequestedAtTheFirstReportEndsTheOperation) {
  TempDir t;
  // Every file has a twin, so a search that ran on would find groups.
  for (int d = 0; d < kFolders; d++) {
    for (int f = 0; f < kPerFolder; f++) {
      WriteText(t / util::Format("d%d/f%d", d, f), util::Format("content %d", f));
    }
  }
  const int64_t files = kFolders * kPerFolder;
  // Each row runs one operation; `report` is its progress report (or
  // visitor), which requests the stop on its first call.
  struct Row {
    const char* name;
    int64_t slack;  // reports other threads may make before they see the stop
    std::function<void(std::stop_source&, const std::function<void()>& report)> run;
  } rows[] = {
      {"serial walk", 0,
       [&](std::stop_source& s, const std::function<void()>& report) {
         util::Walk(t.path(), {.threads = 1, .stop = s.get_token()}, [&](const util::WalkEntry&) {
           report();
           return util::WalkAction::kContinue;
         });
       }},
      {"parallel walk", 8,
       [&](std::stop_source& s, const std::function<void()>& report) {
         util::Walk(t.path(), {.threads = 4, .stop = s.get_token()}, [&](const util::WalkEntry&) {
           report();
           return util::WalkAction::kContinue;
         });
       }},
      {"large files", 0,
       [&](std::stop_source& s, const std::function<void()>& report) {
         inventory::LargeFilesProgress(
             t.path(), 1, 0, [&](const std::string&, int64_t) { report(); }, s.get_token());
       }},
      {"space lens depth 2", 0,
       [&](std::stop_source& s, const std::function<void()>& report) {
         inventory::SpaceLensProgress(
             t.path(), 20, 2, [&](const std::string&, int64_t) { report(); }, s.get_token());
       }},
      {"duplicates", 8,
       [&](std::stop_source& s, const std::function<void()>& report) {
         auto r = duplicates::FindProgress(
             t.path(), 0,
             [&](std::string_view stage, const std::string&, int64_t, int64_t) {
               EXPECT_EQ(stage, "walk");
               report();
             },
             s.get_token());
         EXPECT_TRUE(r.Groups.empty());
         EXPECT_LT(r.ScannedFiles, files);
       }},
  };
  for (const auto& row : rows) {
    std::stop_source source;
    std::atomic<int64_t> reports{0};
    row.run(source, [&] {
      reports++;
      source.request_stop();
    });
    EXPECT_GE(reports.load(), 1) << row.name;
    EXPECT_LE(reports.load(), 1 + row.slack) << row.name;
  }

  // Without a stop everything is seen; with one requested before the start,
  // nothing is measured.
  EXPECT_EQ(util::DirSize(t.path(), 1).files, files);
  std::stop_source stopped;
  stopped.request_stop();
  for (int threads : {1, 4}) {
    auto sizes = util::DirSizes({t / "d0", t / "d1"}, threads, stopped.get_token());
    EXPECT_EQ(sizes[0].files + sizes[1].files, 0) << threads;
  }
}

}  // namespace
}  // namespace tarvolk
