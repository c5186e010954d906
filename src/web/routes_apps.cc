// /api/apps, /api/app-icon, /api/uninstall/plan, /api/uninstall: the
// installed applications with their icons, what uninstalling one would
// remove, and the removal itself.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "clean/executor.h"
#include "inventory/apps.h"
#include "inventory/icon.h"
#include "uninstall/apply.h"
#include "uninstall/plan.h"
#include "util/path.h"
#include "web/answer.h"
#include "web/locations.h"
#include "web/removal.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

namespace {

constexpr const char* kUninstallShape = "body must be {\"app\":..., \"mode\":..., \"force\":...}";

// How long a quit request is given before the removal starts; the
// application is not watched, this only lets it save and exit.
constexpr std::chrono::milliseconds kQuitGrace{1500};

void getApps(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, SortedObject({{"apps", inventory::InstalledApps()}}));
}

void getAppIcon(const httplib::Request& req, httplib::Response& res) {
  auto png = inventory::IconPNG(QueryString(req, "path"));
  if (!png) return fail(res, 404, png.error().message);
  res.set_header("Cache-Control", "private, max-age=604800");
  res.set_content(*png, "image/png");
}

void getUninstallPlan(const httplib::Request& req, httplib::Response& res) {
  const std::string app = QueryString(req, "app");
  if (app.empty()) return fail(res, 400, "missing app parameter");
  auto plan = uninstall::Find(app, CurrentLocations().places);
  if (!plan) return fail(res, 404, plan.error().message);
  writeJSON(res, *plan);
}

// Apple's own applications: their bundle keys ("Notes", "Mail") match other
// vendors' folders, so a plan for one would sweep up foreign files.
bool systemApp(const inventory::App& app, const Locations& where) {
  return app.Source == "system" || util::UnderRoot(util::CleanPath(app.Path), where.system);
}

void postUninstall(const httplib::Request& req, httplib::Response& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kUninstallShape);
  auto app = StringMember(*body, "app");
  auto mode = StringMember(*body, "mode");
  auto force = BoolMember(*body, "force");
  if (!app || !mode || !force || app->value_or("").empty()) return fail(res, 400, kUninstallShape);
  const Locations where = CurrentLocations();
  auto plan = uninstall::Find(**app, where.places);
  if (!plan) return fail(res, 404, plan.error().message);
  if (systemApp(plan->App, where)) return fail(res, 409, "system app — cannot uninstall");
  if (!plan->Running.empty()) {
    if (!force->value_or(false)) return fail(res, 409, "app is running; retry with force");
    uninstall::RequestQuit(*plan);
    std::this_thread::sleep_for(kQuitGrace);
  }
  writeJSON(res, uninstall::Remove(*plan, removalMode(*mode)));
}

}  // namespace

void AddAppsRoutes(Router& r) {
  r.Get("/api/apps", getApps);
  r.Get("/api/app-icon", getAppIcon);
  r.Get("/api/uninstall/plan", getUninstallPlan);
  r.Post("/api/uninstall", postUninstall);
}

}  // namespace tarvolk::web
