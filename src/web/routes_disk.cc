// The disk analyses (large files, space lens, duplicates), each as a plain
// request and as an event stream, and the removal of chosen duplicates.
#include <climits>
#include <cstdint>

#include "clean/executor.h"
#include "prefs/prefs.h"
#include "util/file_id.h"
#include "util/fs.h"
#include "util/path.h"
#include "web/analyses.h"
#include "web/answer.h"
#include "web/connections.h"
#include "web/locations.h"
#include "web/removal.h"
#include "web/router.h"
#include "web/routes.h"
#include "web/sse.h"

namespace tarvolk::web {

namespace {

constexpr const char* kDupCleanShape = "body must be {\"dir\":..., \"mode\":..., \"paths\":[...]}";
constexpr const char* kDupBinding =
    "body must carry the scan's \"real_dir\" and one of its \"ids\" per path";
constexpr const char* kDupDirRule =
    "dir must be an absolute path under ~ or a mounted volume (/Volumes/…)";

struct LargeParams {
  int64_t min_mb;
  int days;
};

LargeParams largeParams(const httplib::Request& req) {
  return {QueryInt(req, "min_mb", 100, 0, INT64_MAX),
          static_cast<int>(QueryInt(req, "days", 0, 0, INT_MAX))};
}

struct LensParams {
  std::string dir;
  int top;
  int depth;
};

LensParams lensParams(const httplib::Request& req) {
  return {expandDir(QueryString(req, "dir")),
          static_cast<int>(QueryInt(req, "top", 20, 1, INT_MAX)),
          static_cast<int>(QueryInt(req, "depth", 1, 1, 2))};
}

struct DupParams {
  std::string dir;
  int64_t min_mb;
};

DupParams dupParams(const httplib::Request& req) {
  return {expandDir(QueryString(req, "dir")), QueryInt(req, "min_mb", 1, 0, INT64_MAX)};
}

// A plain analysis on the analysis pool, stopped once its client has gone.
void answerPlain(httplib::Response& res, const AnalysisJob& job) {
  writeJSON(res, RunAnalysis(job, ClientGoneProbe()));
}

// A stream's analysis on the analysis pool, stopped once its client has
// gone: a write failed, or the connection closed while nothing was written.
void answerStream(httplib::Response& res, nlohmann::ordered_json params,
                  std::function<nlohmann::ordered_json(ProgStream&, std::stop_source)> op,
                  std::string what) {
  RunStream(
      res, std::move(params),
      [op = std::move(op)](ProgStream& s) {
        auto probe = ClientGoneProbe();
        return RunAnalysis([&](std::stop_source stop) { return op(s, std::move(stop)); },
                           [&] { return s.stopped() || probe(); });
      },
      std::move(what));
}

void getLargeFiles(const httplib::Request& req, httplib::Response& res) {
  const LargeParams p = largeParams(req);
  answerPlain(res, [p](std::stop_source stop) {
    return LargeFilesAnswer(p.min_mb, p.days, nullptr, std::move(stop));
  });
}

void streamLargeFiles(const httplib::Request& req, httplib::Response& res) {
  const LargeParams p = largeParams(req);
  answerStream(
      res, SortedObject({{"days", p.days}, {"dir", util::Home()}, {"min_mb", p.min_mb}}),
      [p](ProgStream& s, std::stop_source stop) {
        return LargeFilesAnswer(p.min_mb, p.days, &s, std::move(stop));
      },
      "large files");
}

void getSpaceLens(const httplib::Request& req, httplib::Response& res) {
  const LensParams p = lensParams(req);
  answerPlain(res, [p](std::stop_source stop) {
    return SpaceLensAnswer(p.dir, p.top, p.depth, nullptr, std::move(stop));
  });
}

void streamSpaceLens(const httplib::Request& req, httplib::Response& res) {
  const LensParams p = lensParams(req);
  answerStream(
      res, SortedObject({{"depth", p.depth}, {"dir", p.dir}, {"top", p.top}}),
      [p](ProgStream& s, std::stop_source stop) {
        return SpaceLensAnswer(p.dir, p.top, p.depth, &s, std::move(stop));
      },
      "space lens");
}

void getDuplicates(const httplib::Request& req, httplib::Response& res) {
  const DupParams p = dupParams(req);
  answerPlain(res, [p](std::stop_source stop) {
    return DuplicatesAnswer(p.dir, p.min_mb, nullptr, std::move(stop));
  });
}

void streamDuplicates(const httplib::Request& req, httplib::Response& res) {
  const DupParams p = dupParams(req);
  answerStream(
      res, SortedObject({{"dir", p.dir}, {"min_mb", p.min_mb}}),
      [p](ProgStream& s, std::stop_source stop) {
        return DuplicatesAnswer(p.dir, p.min_mb, &s, std::move(stop));
      },
      "duplicates");
}

void postDuplicatesClean(const httplib::Request& req, httplib::Response& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kDupCleanShape);
  auto dir = StringMember(*body, "dir");
  auto mode = StringMember(*body, "mode");
  auto list = StringsMember(*body, "paths");
  if (!dir || !mode || !list || list->value_or(std::vector<std::string>{}).empty()) {
    return fail(res, 400, kDupCleanShape);
  }
  const std::vector<std::string>& paths = **list;
  const auto folder = dupCleanFolder(dir->value_or(""), CurrentLocations().volumes);
  if (!folder) return fail(res, 400, kDupDirRule);
  // Every path is judged before anything is removed.
  std::vector<std::string> below;  // each path's part below the folder
  below.reserve(paths.size());
  for (const auto& p : paths) {
    const std::string clean = util::CleanPath(p);
    if (clean.empty() || clean[0] != '/' || clean == *folder || !util::UnderRoot(clean, *folder)) {
      return fail(res, 400, "path outside scan dir: " + clean);
    }
    below.push_back(clean.substr(folder->size()));
  }
  // The removal is bound to what the scan found: each file as it was, in
  // the folder where it really was when the scan began, however the
  // folder's name has been pointed since.
  auto ids = StringsMember(*body, "ids");
  auto real_dir = StringMember(*body, "real_dir");
  if (!ids || !real_dir || !*ids || !*real_dir || (*ids)->size() != paths.size()) {
    return fail(res, 400, kDupBinding);
  }
  std::vector<util::FileId> found;
  found.reserve(paths.size());
  for (const auto& text : **ids) {
    auto id = util::ParseFileId(text);
    if (!id) return fail(res, 400, kDupBinding);
    found.push_back(*id);
  }
  const auto acting = scanActingFolder(**real_dir, CurrentLocations().volumes);
  if (!acting) return fail(res, 400, kDupDirRule);
  // As for a junk clean: unreadable preferences stop the removal.
  auto read = prefs::Read();
  if (!read) return fail(res, 500, read.error().message);
  std::vector<model::Item> items;
  items.reserve(below.size());
  for (size_t i = 0; i < below.size(); i++) {
    // The size the scan found: a file of any other size is not removed.
    items.push_back({.Path = *acting + below[i],
                     .Size = found[i].size,
                     .Files = 0,
                     .Category = "duplicates",
                     .Detail = "",
                     .Confidence = ""});
  }
  const clean::Mode m = removalMode(*mode);
  // The folder is no longer its own real place (swapped for a link, moved
  // or gone): nothing there is what the scan found, and nothing is looked
  // at through the link.
  if (util::RealPath(*acting).value_or("") != **real_dir) {
    clean::Summary s;
    s.Mode = m;
    s.Applied = true;
    for (const auto& it : items) {
      s.Skipped++;
      s.Errors.push_back(clean::kChangedSinceFound + it.Path);
    }
    return writeJSON(res, s);
  }
  std::vector<std::string> excludes = read->Excludes;
  // An exclusion written through the folder's text holds for the real place too.
  for (size_t i = 0, n = excludes.size(); i < n; i++) {
    const std::string ex = util::CleanPath(excludes[i]);
    if (util::UnderRoot(ex, *folder)) {
      excludes.push_back(*acting + ex.substr(folder->size()));
    }
  }
  writeJSON(res, cleanUnlessExcluded(items, m, {*acting}, excludes, &found));
}

}  // namespace

void AddDiskRoutes(Router& r) {
  r.Get("/api/large-files", getLargeFiles);
  r.Get("/api/large-files/stream", streamLargeFiles);
  r.Get("/api/space-lens", getSpaceLens);
  r.Get("/api/space-lens/stream", streamSpaceLens);
  r.Get("/api/duplicates", getDuplicates);
  r.Get("/api/duplicates/stream", streamDuplicates);
  r.Post("/api/duplicates/clean", postDuplicatesClean);
}

}  // namespace tarvolk::web
