// /api/junk and /api/clean: the junk scan limited to what the cleaning
// rules accept, and the removal of the paths the user picked.
#include <cstdint>
#include <ctime>

#include "clean/executor.h"
#include "clean/rules.h"
#include "model/model.h"
#include "platform/places.h"
#include "prefs/prefs.h"
#include "scan/custom.h"
#include "scan/scan.h"
#include "util/human.h"
#include "util/path.h"
#include "util/sum.h"
#include "util/walk.h"
#include "web/answer.h"
#include "web/removal.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

namespace {

constexpr size_t kMaxCleanPaths = 5000;

// The bytes of the listed Trash that earlier cleans moved there (their
// quarantine folders): a quarantine clean frees nothing until the Trash is
// emptied, and the page says how much of the Trash is its own doing.
int64_t quarantinedIn(const std::vector<model::Item>& items) {
  int64_t sum = 0;
  for (const auto& it : items) {
    if (it.Category != "trash" || !clean::isTrashRoot(it.Path)) continue;
    for (const auto& dir : clean::quarantineFolders(it.Path)) {
      sum = util::AddSat(sum, util::DirSize(dir).bytes);
    }
  }
  return sum;
}

void getJunk(const httplib::Request& req, httplib::Response& res) {
  const int64_t min_mb = QueryInt(req, "min_mb", 1, 0, INT64_MAX);
  const std::string cat = QueryString(req, "cat");
  if (!cat.empty() && !platform::OffersCategory(cat)) {
    return fail(res, 400, "unknown category: " + cat);
  }
  scan::Options opts;
  if (!cat.empty()) opts.Categories = {cat};
  opts.MinSize = util::MegabytesToBytes(min_mb);
  const std::vector<std::string> roots = scan::ApplyPrefs(opts);
  std::vector<model::Item> items = scan::Run(opts);
  std::erase_if(items, [&](const model::Item& it) {
    return !clean::CleanableIn(it.Path, it.Category, roots);
  });
  // A folder that two categories both list is freed once by a clean.
  const int64_t total = model::UniqueSize(items);
  writeJSON(res, SortedObject({
                     {"generated_at", RFC3339Local(static_cast<int64_t>(time(nullptr)))},
                     {"items", items.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(items)},
                     {"min_mb", min_mb},
                     {"quarantined", quarantinedIn(items)},
                     {"total", total},
                 }));
}

void postClean(const httplib::Request& req, httplib::Response& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, "bad request: " + body.error().message);
  auto mode = StringMember(*body, "mode");
  auto cat = StringMember(*body, "cat");
  auto paths = StringsMember(*body, "paths");
  for (const Error* e : {mode ? nullptr : &mode.error(), cat ? nullptr : &cat.error(),
                         paths ? nullptr : &paths.error()}) {
    if (e) return fail(res, 400, "bad request: " + e->message);
  }
  const std::vector<std::string> list = paths->value_or(std::vector<std::string>{});
  if (list.empty()) return fail(res, 400, "no paths given");
  if (list.size() > kMaxCleanPaths) return fail(res, 400, "too many paths");
  const std::string named = cat->value_or("");
  if (!named.empty() && !platform::OffersCategory(named)) {
    return fail(res, 400, "unknown category: " + named);
  }
  const std::string category = named.empty() ? "web-clean" : named;
  // Every path is checked before anything is sized or removed.
  for (const auto& p : list) {
    if (p.empty() || p[0] != '/') return fail(res, 400, "path must be absolute: " + p);
  }
  // Exclusions guard files from removal: preferences that cannot be read
  // stop the clean rather than silently dropping them.
  auto read = prefs::Read();
  if (!read) return fail(res, 500, read.error().message);
  const prefs::Prefs& pr = *read;
  const std::vector<std::string> roots =
      category == "custom" ? scan::CustomRuleRoots(pr.Custom) : std::vector<std::string>{};
  std::vector<model::Item> items;
  items.reserve(list.size());
  scan::Exclusions excluded(pr.Excludes);
  for (const auto& p : list) {
    model::Item it{
        .Path = p, .Size = 0, .Files = 0, .Category = category, .Detail = "", .Confidence = ""};
    // Only what the rules would accept is sized: a refused "/" must not
    // cost a walk of the whole disk, and refused items free nothing.
    if (clean::CleanableIn(p, category, roots) && !excluded.covers(p)) {
      it.Size = recordedSize(p);
    }
    items.push_back(std::move(it));
  }
  writeJSON(res, cleanUnlessExcluded(items, removalMode(*mode), roots, pr.Excludes));
}

}  // namespace

void AddJunkRoutes(Router& r) {
  r.Get("/api/junk", getJunk);
  r.Post("/api/clean", postClean);
}

}  // namespace tarvolk::web
