// The disk analyses (large files, space lens, duplicates), each as a plain
// request and as an event stream, and the removal of chosen duplicates.
#include <climits>
#include <cstdint>

#include "clean/executor.h"
#include "prefs/prefs.h"
#include "util/fs.h"
#include "util/path.h"
#include "web/analyses.h"
#include "web/answer.h"
#include "web/locations.h"
#include "web/removal.h"
#include "web/router.h"
#include "web/routes.h"
#include "web/sse.h"

namespace tarvolk::web {

namespace {

constexpr const char* kDupCleanShape = "body must be {\"dir\":..., \"mode\":..., \"paths\":[...]}";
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

void getLargeFiles(const httplib::Request& req, httplib::Response& res) {
  const LargeParams p = largeParams(req);
  writeJSON(res, LargeFilesAnswer(p.min_mb, p.days, nullptr));
}

void streamLargeFiles(const httplib::Request& req, httplib::Response& res) {
  const LargeParams p = largeParams(req);
  RunStream(res, SortedObject({{"days", p.days}, {"dir", util::Home()}, {"min_mb", p.min_mb}}),
            [p](ProgStream& s) { return LargeFilesAnswer(p.min_mb, p.days, &s); }, "large files");
}

void getSpaceLens(const httplib::Request& req, httplib::Response& res) {
  const LensParams p = lensParams(req);
  writeJSON(res, SpaceLensAnswer(p.dir, p.top, p.depth, nullptr));
}

void streamSpaceLens(const httplib::Request& req, httplib::Response& res) {
  const LensParams p = lensParams(req);
  RunStream(res, SortedObject({{"depth", p.depth}, {"dir", p.dir}, {"top", p.top}}),
            [p](ProgStream& s) { return SpaceLensAnswer(p.dir, p.top, p.depth, &s); },
            "space lens");
}

void getDuplicates(const httplib::Request& req, httplib::Response& res) {
  const DupParams p = dupParams(req);
  writeJSON(res, DuplicatesAnswer(p.dir, p.min_mb, nullptr));
}

void streamDuplicates(const httplib::Request& req, httplib::Response& res) {
  const DupParams p = dupParams(req);
  RunStream(res, SortedObject({{"dir", p.dir}, {"min_mb", p.min_mb}}),
            [p](ProgStream& s) { return DuplicatesAnswer(p.dir, p.min_mb, &s); }, "duplicates");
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
  // Every path is judged before anything is removed; each is then named
  // inside the real folder, so the rules judge the place that changes.
  std::vector<std::string> acting;
  acting.reserve(paths.size());
  for (const auto& p : paths) {
    const std::string clean = util::CleanPath(p);
    if (clean.empty() || clean[0] != '/' || clean == folder->lexical ||
        !util::UnderRoot(clean, folder->lexical)) {
      return fail(res, 400, "path outside scan dir: " + clean);
    }
    acting.push_back(folder->acting + clean.substr(folder->lexical.size()));
  }
  // As for a junk clean: unreadable preferences stop the removal.
  auto read = prefs::Read();
  if (!read) return fail(res, 500, read.error().message);
  std::vector<std::string> excludes = read->Excludes;
  // An exclusion written through the folder's text holds for the real place too.
  for (size_t i = 0, n = excludes.size(); i < n; i++) {
    const std::string ex = util::CleanPath(excludes[i]);
    if (util::UnderRoot(ex, folder->lexical)) {
      excludes.push_back(folder->acting + ex.substr(folder->lexical.size()));
    }
  }
  std::vector<model::Item> items;
  items.reserve(acting.size());
  for (auto& p : acting) {
    const int64_t size = recordedSize(p);
    items.push_back({.Path = std::move(p),
                     .Size = size,
                     .Files = 0,
                     .Category = "duplicates",
                     .Detail = "",
                     .Confidence = ""});
  }
  writeJSON(res, cleanUnlessExcluded(items, removalMode(*mode), {folder->acting}, excludes));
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
