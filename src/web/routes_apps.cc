// /api/apps, /api/app-icon, /api/uninstall/plan, /api/uninstall: the
// installed applications with their icons, what uninstalling one would
// remove, and the removal itself.
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "clean/executor.h"
#include "inventory/apps.h"
#include "inventory/icon.h"
#include "inventory/icon_theme.h"
#include "inventory/linux_apps.h"
#include "platform/places.h"
#include "uninstall/apply.h"
#include "uninstall/plan.h"
#include "util/fs.h"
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

// The biggest icon file served as it is: theme icons are a few kilobytes.
constexpr int64_t kMaxIconFile = 4 << 20;

bool onLinux() { return platform::LayoutOs() == platform::Os::kLinux; }

inventory::LinuxRoots linuxRoots() {
  return CurrentLocations().places.linux.value_or(inventory::DefaultLinuxRoots());
}

// The Linux names are localised for the page's language ("lang", as
// "zh_CN" or "en"); the Mac's bundle names have no translations here.
void getApps(const httplib::Request& req, httplib::Response& res) {
  writeJSON(res, SortedObject({{"apps", inventory::InstalledApplications(QueryString(req, "lang"),
                                                                         linuxRoots())}}));
}

// True when the bytes are what their media type says: a PNG signature, or
// an SVG document's markup.
bool looksLike(const std::string& bytes, const std::string& type) {
  if (type == "image/png") return bytes.starts_with("\x89PNG\r\n\x1a\n");
  std::string_view v = bytes;
  if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
  while (!v.empty() && (v[0] == ' ' || v[0] == '\n' || v[0] == '\r' || v[0] == '\t')) {
    v.remove_prefix(1);
  }
  return v.starts_with('<') && v.find("<svg") != std::string_view::npos;
}

// The icon of a desktop entry: its PNG or SVG file as it is. An SVG is only
// ever an image here: the page shows it through <img>, which runs no
// script, and an SVG opened on its own is sandboxed by its policy.
void getLinuxIcon(const std::string& desktop_file, httplib::Response& res) {
  const std::string file = inventory::LinuxIconFile(desktop_file, linuxRoots());
  const std::string type = inventory::iconMediaType(file);
  util::ReadLimits limits;
  limits.max_bytes = kMaxIconFile;
  auto bytes = file.empty() ? std::nullopt : util::ReadFile(file, limits);
  if (!bytes || type.empty() || !looksLike(*bytes, type)) {
    return fail(res, 404, "no icon for " + desktop_file);
  }
  res.set_header("Cache-Control", "private, max-age=604800");
  if (type == "image/svg+xml") {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  }
  res.set_content(*bytes, type);
}

void getAppIcon(const httplib::Request& req, httplib::Response& res) {
  if (onLinux()) return getLinuxIcon(QueryString(req, "path"), res);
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
  writeJSON(res, uninstall::RemoveApp(*plan, removalMode(*mode)));
}

}  // namespace

void AddAppsRoutes(Router& r) {
  r.Get("/api/apps", getApps);
  r.Get("/api/app-icon", getAppIcon);
  r.Get("/api/uninstall/plan", getUninstallPlan);
  r.Post("/api/uninstall", postUninstall);
}

}  // namespace tarvolk::web
