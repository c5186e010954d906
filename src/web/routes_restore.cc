// /api/quarantine and /api/restore: the quarantine runs that can still be
// put back, and putting one back (all of it, or the named paths).
#include "clean/restore.h"
#include "web/answer.h"
#include "web/body_reader.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

namespace {

constexpr const char* kRestoreShape = "body must be {\"run\": name, \"paths\": [...]}";

// The largest number of paths one restore names, as for a clean.
constexpr size_t kMaxRestorePaths = 5000;

int restoreStatus(clean::RestoreFailure kind) {
  switch (kind) {
    case clean::RestoreFailure::kUnknownRun: return 404;
    case clean::RestoreFailure::kNoSuchItem: return 400;
    case clean::RestoreFailure::kBusy: return 409;
  }
  return 500;
}

void getQuarantine(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, SortedObject({{"runs", clean::QuarantineRuns()}}));
}

void postRestore(const httplib::Request& req, httplib::Response& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, "bad request: " + body.error().message);
  BodyReader in(*body);
  const std::string run = in.String("run").value_or("");
  const auto paths = in.Strings("paths").value_or(std::vector<std::string>{});
  if (in.error()) return fail(res, 400, "bad request: " + *in.error());
  if (run.empty()) return fail(res, 400, kRestoreShape);
  if (paths.size() > kMaxRestorePaths) return fail(res, 400, "too many paths");
  auto s = clean::Restore(run, paths, /*apply=*/true);
  if (!s) return fail(res, restoreStatus(s.error().kind), s.error().message);
  writeJSON(res, *s);
}

}  // namespace

void AddRestoreRoutes(Router& r) {
  r.Get("/api/quarantine", getQuarantine);
  r.Post("/api/restore", postRestore);
}

}  // namespace tarvolk::web
