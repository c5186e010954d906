// Preferences, permissions and the desktop: the user's settings, Full Disk
// Access, System Settings panes, reveal and open, the disk figures, the
// dashboard's own uninstall, and the cloud client's donation information
// and update check.
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "clean/rules.h"
#include "cloud/cloud.h"
#include "platform/desktop.h"
#include "platform/os.h"
#include "platform/places.h"
#include "platform/selfinfo.h"
#include "platform/sysstats.h"
#include "platform/system.h"
#include "prefs/prefs.h"
#include "region/region.h"
#include "util/fs.h"
#include "util/path.h"
#include "web/answer.h"
#include "web/app_self.h"
#include "web/body_reader.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

namespace {

using nlohmann::ordered_json;
using Req = httplib::Request;
using Res = httplib::Response;

constexpr const char* kVersion = TARVOLK_VERSION;

ordered_json prefsAnswer(const prefs::Prefs& p) {
  return SortedObject({{"app_path", appBundlePath()},
                       {"custom", p.Custom},
                       {"dev_mode", p.DevMode},
                       {"excludes", p.Excludes},
                       {"full_disk_access", platform::FullDiskAccess(util::Home())},
                       {"lang", p.Lang},
                       {"perm_prompted", p.PermPrompted},
                       {"theme", p.Theme}});
}

// A rule or exclusion path is taken as absolute or home-relative ("~/…");
// "~foo" and a bare "~" are not expanded by loading and would never apply.
bool acceptedPath(const std::string& path) {
  return path.starts_with("/") || path.starts_with("~/");
}

void prefsGet(const Req&, Res& res) { writeJSON(res, prefsAnswer(prefs::Load())); }

void prefsPost(const Req& req, Res& res) {
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, "bad request: " + body.error().message);
  BodyReader in(*body);
  auto theme = in.String("theme");
  auto permPrompted = in.Bool("perm_prompted");
  auto lang = in.String("lang");
  auto devMode = in.Bool("dev_mode");
  std::optional<std::vector<prefs::CustomRule>> custom;
  if (const auto* list = in.Raw("custom")) {
    if (!list->is_array()) {
      in.Fault(memberTypeError(*list, "custom", "[]CustomRule"));
    } else {
      custom.emplace();
      for (const auto& r : *list) {
        if (!r.is_object()) {
          in.Fault(memberTypeError(r, "custom", "CustomRule"));
          break;
        }
        BodyReader rule(r);
        prefs::CustomRule cr;
        cr.Path = rule.String("path").value_or("");
        cr.MinMB = rule.Int<int64_t>("min_mb").value_or(0);
        cr.MinDays = rule.Int<int>("min_days").value_or(0);
        if (rule.error()) {
          in.Fault(*rule.error());
          break;
        }
        custom->push_back(std::move(cr));
      }
    }
  }
  auto excludes = in.Strings("excludes");
  if (in.error()) return fail(res, 400, "bad request: " + *in.error());

  // Every check before anything is written: one bad rule saves nothing.
  if (custom) {
    for (const auto& r : *custom) {
      if (!acceptedPath(r.Path)) {
        return fail(res, 400, "custom rule path must be absolute (or ~/…): " + r.Path);
      }
      if (r.MinMB < 0 || r.MinDays < 0) {
        return fail(res, 400, "custom rule thresholds must be >= 0");
      }
    }
  }
  if (excludes) {
    for (const auto& e : *excludes) {
      if (!acceptedPath(e)) return fail(res, 400, "exclude path must be absolute (or ~/…): " + e);
    }
  }
  auto saved = prefs::Update([&](prefs::Prefs& p) {
    if (theme && (*theme == "light" || *theme == "dark")) p.Theme = *theme;
    if (lang && (*lang == "zh" || *lang == "en")) p.Lang = *lang;
    if (devMode) p.DevMode = *devMode;
    if (permPrompted) p.PermPrompted = *permPrompted;
    if (custom) p.Custom = *custom;
    if (excludes) p.Excludes = *excludes;
  });
  if (!saved) return fail(res, 500, saved.error().message);
  writeJSON(res, prefsAnswer(prefs::Load()));
}

void permissionsOpen(const Req& req, Res& res) {
  std::string pane = QueryString(req, "pane") == "apps" ? "Privacy_AppBundles" : "Privacy_AllFiles";
  auto r = platform::OpenTarget("x-apple.systempreferences:com.apple.preference.security?" + pane);
  if (!r.ok()) return fail(res, 500, r.error);
  writeJSON(res, SortedObject({{"opened", true}}));
}

void reveal(const Req& req, Res& res) {
  std::string path = QueryString(req, "path");
  if (!path.starts_with("/")) return fail(res, 400, "absolute path required");
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(res, 404, "path not found");
  auto r = platform::RevealFile(path);
  if (!r.ok()) return fail(res, 500, r.error);
  writeJSON(res, SortedObject({{"revealed", true}}));
}

void openURL(const Req& req, Res& res) {
  static constexpr const char* kShape = "body must be {\"url\":...}";
  auto body = ParseBody(req);
  if (!body) return fail(res, 400, kShape);
  BodyReader in(*body);
  std::string url = in.String("url").value_or("");
  if (in.error() || url.empty()) return fail(res, 400, kShape);
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail(res, 400, "only http/https URLs are allowed");
  }
  auto r = platform::OpenTarget(url);
  if (!r.ok()) return fail(res, 500, r.error);
  writeJSON(res, SortedObject({{"opened", true}}));
}

void ads(const Req&, Res& res) {
  ordered_json qrs = ordered_json::array();
  if (auto m = cloud::FetchAds()) {
    for (const auto& q : m->DonateQRs)
      qrs.push_back(SortedObject({{"img", q.Img}, {"label", q.Label}}));
  }
  writeJSON(res, SortedObject({{"donate_qrs", qrs}, {"donate_url", region::DonationURL()}}));
}

void updateCheck(const Req&, Res& res) {
  auto r = cloud::CheckUpdate(kVersion);
  if (!r) {
    // The body stays "no update"; the header lets the page retry soon
    // instead of recording a failed check as done.
    res.set_header("X-Update-Check", "failed");
    return writeJSON(res, cloud::UpdateCheck{});
  }
  writeJSON(res, *r);
}

void systemFigures(const Req&, Res& res) {
  auto disk = platform::DiskStats(util::Home());
  if (!disk) return fail(res, 500, disk.error().message);
  int64_t total = static_cast<int64_t>(std::min<uint64_t>(disk->total, INT64_MAX));
  int64_t free = static_cast<int64_t>(std::min<uint64_t>(disk->avail, INT64_MAX));
  int64_t override = platform::SysAvailOverride();
  int64_t available = override > free && override < total ? override : free;
  // The system the server runs on: the page names it, and shows the Full
  // Disk Access state only where there is one.
  std::vector<std::string> categories;
  for (auto c : platform::ScanCategories()) categories.emplace_back(c);
  writeJSON(res, SortedObject({{"app_path", appBundlePath()},
                               {"available", available},
                               {"categories", categories},
                               {"layout", platform::OsName(platform::LayoutOs())},
                               {"platform", platform::OsName(platform::CurrentOs())},
                               {"protected", clean::SafetyNetCount()},
                               {"release", platform::SystemRelease()},
                               {"total", total},
                               {"used", total - available},
                               {"version", kVersion}}));
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

void uninstallSelf(const Req&, Res& res) {
  std::string bundle = appBundlePath();
  if (bundle.empty() || !bundle.ends_with(".app")) {
    return fail(res, 409, "not running from an .app bundle");
  }
  std::string script = util::JoinPath(tempDir(), "tarvolk-uninstall.sh");
  auto written = writeUninstallScript(script, uninstallScript(bundle, platform::AppDataDir()));
  if (!written) return fail(res, 500, written.error().message);
  auto started = util::StartDetached("bash", {script});
  if (!started) return fail(res, 500, started.error().message);
  writeJSON(res, SortedObject({{"uninstalling", true}}));
}

}  // namespace

void AddPrefsRoutes(Router& r) {
  r.Get("/api/prefs", prefsGet);
  r.Post("/api/prefs", prefsPost);
  r.Get("/api/permissions/open", permissionsOpen);
  r.Get("/api/reveal", reveal);
  r.Post("/api/open", openURL);
  r.Get("/api/ads", ads);
  r.Get("/api/update-check", updateCheck);
  r.Get("/api/system", systemFigures);
  r.Post("/api/uninstall-self", uninstallSelf);
}

}  // namespace tarvolk::web
