// The system tools: maintenance tasks, the smart-clean schedule, startup
// items, browser privacy data and the live monitor. Each handler decodes,
// calls one library operation and maps its failures to statuses.
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "maintenance/maintenance.h"
#include "monitor/monitor.h"
#include "privacy/privacy.h"
#include "smartclean/smartclean.h"
#include "startup/startup.h"
#include "web/answer.h"
#include "web/body_reader.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

namespace {

using nlohmann::ordered_json;
using Req = httplib::Request;
using Res = httplib::Response;

void maintenanceList(const Req&, Res& res) {
  ordered_json tasks = ordered_json::array();
  for (const auto& t : maintenance::Tasks()) {
    tasks.push_back(SortedObject({{"cmds", maintenance::CmdLine(t)},
                                  {"desc", t.Desc},
                                  {"goal", t.Goal},
                                  {"name", t.Name},
                                  {"sudo", t.Sudo}}));
  }
  writeJSON(res, SortedObject({{"tasks", tasks}}));
}

void maintenanceRun(const Req& req, Res& res) {
  static constexpr const char* kShape = "body must be {\"names\":[...],\"privileged\":bool}";
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kShape);
  BodyReader in(*body);
  auto names = in.Strings("names");
  bool privileged = in.Bool("privileged").value_or(false);
  if (in.error() || !names || names->empty()) return fail(res, 400, kShape);
  ordered_json results = ordered_json::array();
  for (const auto& name : *names) {
    auto task = maintenance::Find(name);
    if (!task) {
      results.push_back(maintenance::Result{name, "unknown-task", "", "", 0});
    } else if (privileged && task->Sudo) {
      results.push_back(maintenance::RunPrivileged(*task));
    } else {
      results.push_back(maintenance::Run(*task));
    }
  }
  writeJSON(res, SortedObject({{"results", results}}));
}

void smartGet(const Req&, Res& res) { writeJSON(res, smartclean::Snapshot()); }

void smartPost(const Req& req, Res& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, "bad request: " + body.error().message);
  BodyReader in(*body);
  auto enabled = in.Bool("enabled");
  auto hours = in.Int<int>("interval_hours");
  auto trashMB = in.Int<int64_t>("trash_max_mb");
  bool runNow = in.Bool("run_now").value_or(false);
  if (in.error()) return fail(res, 400, "bad request: " + *in.error());

  smartclean::Status st = smartclean::Snapshot();
  if (enabled || hours || trashMB) {
    // Absent settings are left as they are inside the one preferences
    // cycle, so a concurrent post changing another setting is not undone.
    auto saved = smartclean::SetConfig(enabled, hours.value_or(-1), trashMB.value_or(-1));
    if (!saved) return fail(res, 500, saved.error().message);
    st = *saved;
  }
  if (runNow) {
    auto result = smartclean::RunNow();
    if (!result) return fail(res, 500, result.error().message);
    if (result->empty()) return fail(res, 409, "a clean cycle is already running");
    st = smartclean::Snapshot();
    st.LastResult = *result;
  }
  writeJSON(res, st);
}

void smartPlan(const Req&, Res& res) {
  auto plan = smartclean::PlanNow();
  if (!plan) return fail(res, 500, plan.error().message);
  ordered_json cats = ordered_json::array();
  for (const auto& c : plan->Categories) {
    cats.push_back(SortedObject({{"category", c.Category}, {"items", c.Items}, {"size", c.Bytes}}));
  }
  writeJSON(res, SortedObject({{"categories", cats},
                               {"into", plan->Into},
                               {"items", plan->Items},
                               {"size", plan->Bytes}}));
}

void startupList(const Req&, Res& res) {
  auto listing = startup::Survey();
  if (listing.Notes.empty()) return writeJSON(res, SortedObject({{"items", listing.Items}}));
  writeJSON(res, SortedObject({{"items", listing.Items}, {"notes", listing.Notes}}));
}

void startupToggle(const Req& req, Res& res) {
  static constexpr const char* kShape = "body must be {\"path\":..., \"enabled\":...}";
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kShape);
  BodyReader in(*body);
  std::string path = in.String("path").value_or("");
  bool enabled = in.Bool("enabled").value_or(false);
  if (in.error() || path.empty()) return fail(res, 400, kShape);
  auto found = startup::ByPath(path);
  if (!found) return fail(res, 404, found.error().message);
  if (auto refusal = startup::NameRefusal(*found)) return fail(res, 400, *refusal);
  if (auto set = startup::SetEnabled(*found, enabled); !set) {
    return fail(res, 409, set.error().message);
  }
  writeJSON(res, startup::Reread(*found));
}

int removeStatus(startup::RemoveFailure kind) {
  switch (kind) {
    case startup::RemoveFailure::kNotFound: return 404;
    case startup::RemoveFailure::kNotSystem:
    case startup::RemoveFailure::kApple:
    case startup::RemoveFailure::kBadLabel: return 400;
    case startup::RemoveFailure::kCanceled: return 409;
    case startup::RemoveFailure::kFailed: break;
  }
  return 500;
}

void startupRemove(const Req& req, Res& res) {
  static constexpr const char* kShape = "body must be {\"path\":...}";
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kShape);
  BodyReader in(*body);
  std::string path = in.String("path").value_or("");
  if (in.error() || path.empty()) return fail(res, 400, kShape);
  auto removed = startup::RemovePrivileged(path);
  if (!removed) return fail(res, removeStatus(removed.error().kind), removed.error().message);
  writeJSON(res, SortedObject({{"removed", true}}));
}

void privacyGet(const Req&, Res& res) {
  auto running = privacy::Running();
  writeJSON(
      res,
      SortedObject({{"entries", privacy::Scan()},
                    {"running", running.empty() ? ordered_json(nullptr) : ordered_json(running)}}));
}

void privacyClean(const Req& req, Res& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, "bad request: " + body.error().message);
  BodyReader in(*body);
  bool deep = in.Bool("deep").value_or(false);
  auto paths = in.Strings("paths").value_or(std::vector<std::string>{});
  if (in.error()) return fail(res, 400, "bad request: " + *in.error());

  if (auto running = privacy::Running(); !running.empty()) {
    std::string names;
    for (const auto& n : running) names += (names.empty() ? "" : ", ") + n;
    return fail(res, 409, "browsers running: " + names);
  }
  std::vector<privacy::Entry> entries = privacy::Scan();
  if (!paths.empty()) {
    std::erase_if(entries, [&](const privacy::Entry& e) {
      return std::find(paths.begin(), paths.end(), e.Path) == paths.end();
    });
  }
  if (entries.empty()) return fail(res, 400, "no matching entries");
  auto items = privacy::CleanableItems(entries, deep);
  writeJSON(res, clean::Clean(items, clean::kQuarantine, true, privacy::ExtraRoots()));
}

void monitorGet(const Req&, Res& res) { writeJSON(res, monitor::Snapshot()); }

}  // namespace

void AddSystemRoutes(Router& r) {
  r.Get("/api/maintenance", maintenanceList);
  r.Post("/api/maintenance/run", maintenanceRun);
  r.Get("/api/smartclean", smartGet);
  r.Post("/api/smartclean", smartPost);
  r.Get("/api/smartclean/plan", smartPlan);
  r.Get("/api/startup", startupList);
  r.Post("/api/startup/toggle", startupToggle);
  r.Post("/api/startup/remove", startupRemove);
  r.Get("/api/privacy", privacyGet);
  r.Post("/api/privacy/clean", privacyClean);
  r.Get("/api/monitor", monitorGet);
}

}  // namespace tarvolk::web
