#include "uninstall/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "platform/bundle.h"
#include "platform/places.h"
#include "platform/system.h"
#include "scan/leftovers.h"
#include "uninstall/linux_plan.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::uninstall {

namespace {

Error notFound(const std::string& app) { return Error{"app not found: " + app}; }

}  // namespace

std::string AbsoluteAsFound(const std::string& path) {
  std::string abs;
  if (util::StartsWith(path, "/")) {
    abs = util::CleanPath(path);
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    abs = util::JoinPath(cwd, path);
  }
  struct stat given, clean;
  if (lstat(path.c_str(), &given) != 0 || lstat(abs.c_str(), &clean) != 0) return "";
  if (given.st_dev != clean.st_dev || given.st_ino != clean.st_ino) return "";
  return abs;
}

namespace {

// The running processes of the executable, without this process: its own
// command line holds the name it was asked about.
std::vector<std::string> running(const std::string& bundle, const std::string& executable) {
  std::vector<std::string> out;
  const std::string self = std::to_string(getpid()) + " ";
  for (auto& line : platform::RunningPIDs(runningPattern(bundle, executable))) {
    if (!util::StartsWith(line, self)) out.push_back(std::move(line));
  }
  return out;
}

// The first of `others` that the entry (as matched, `candidate`) belongs
// to, as the leftover scanner decides ownership: the name as listed or
// without its team prefix, or a team prefix that is the application's
// signing team.
// An entry named by an identifier belongs to the application with that
// identifier, whatever else its name resembles: "com.acme.tool.helper" is
// com.acme.Tool's even while com.acme.ToolPro (whose keys contain it) is
// installed.
const inventory::BundleKeys* sharedWith(std::string_view candidate,
                                        const inventory::BundleKeys& self,
                                        const std::vector<inventory::BundleKeys>& others) {
  size_t team = scan::teamPrefix(candidate);
  std::string_view bare = candidate.substr(team);
  const std::string lower = util::Lower(bare);
  auto names = [&](const inventory::BundleKeys& k) {
    return k.BundleID.find('.') != std::string::npos &&
           (lower == k.BundleID ||
            (lower.starts_with(k.BundleID) && lower[k.BundleID.size()] == '.'));
  };
  // Another application with the very identifier (two Electron apps are
  // both "com.github.electron") owns it as much as this one.
  const inventory::BundleKeys* owner = names(self) ? &self : nullptr;
  for (const auto& o : others) {
    if (names(o) && (owner == nullptr || o.BundleID.size() >= owner->BundleID.size())) owner = &o;
  }
  if (owner != nullptr) return owner == &self ? nullptr : owner;
  for (const auto& o : others) {
    if (o.Match(candidate)) return &o;
    if (team > 0) {
      if (!o.TeamID.empty() && candidate.substr(0, team - 1) == o.TeamID) return &o;
      if (o.Match(bare)) return &o;
    }
  }
  return nullptr;
}

// "NAME (ID)", or the one of them that says it all.
std::string ownerText(const inventory::BundleKeys& k) {
  std::string who = k.Name.empty() ? k.BundleID : k.Name;
  if (!k.Name.empty() && !k.BundleID.empty() && util::Lower(k.Name) != k.BundleID) {
    who += " (" + k.BundleID + ")";
  }
  return who;
}

bool isPlainDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the entry is named after the vendor part of the application
// alone: leading words of its name short of the whole ("Google" of Google
// Drive), or labels of its identifier before the last ("google",
// "com.google" of com.google.drivefs), compared in normalised form. Such a
// folder holds the vendor's other products too.
bool vendorNamed(const inventory::EntryName& entry, const inventory::BundleKeys& keys) {
  if (entry.norm.empty()) return false;
  std::vector<std::string> words;
  for (const auto& w : util::Split(util::Lower(keys.Name), ' ')) {
    if (std::string n = util::Normalize(w); !n.empty()) words.push_back(std::move(n));
  }
  std::string lead;
  for (size_t i = 0; i + 1 < words.size(); i++) {
    lead += words[i];
    if (lead == entry.norm) return true;
  }
  const auto labels = util::Split(keys.BundleID, '.');
  for (size_t i = 0; i + 1 < labels.size(); i++) {
    std::string run;
    for (size_t j = i; j + 1 < labels.size(); j++) {
      run += util::Normalize(labels[j]);
      if (run == entry.norm) return true;
    }
  }
  return false;
}

// True when `other` reaches the very folder that removing `bundle` takes
// away: the same path, or (the bundle being no link itself) the same
// folder through a link. A bundle that is a link goes alone; what it
// points to stays installed.
bool sameBundle(const std::string& bundle, const std::string& other) {
  if (util::CleanPath(other) == util::CleanPath(bundle)) return true;
  struct stat b, o;
  if (lstat(bundle.c_str(), &b) != 0 || S_ISLNK(b.st_mode)) return false;
  return stat(other.c_str(), &o) == 0 && o.st_dev == b.st_dev && o.st_ino == b.st_ino;
}

// Appends to `plan` the leftovers of `dir` (see Plan::scanDir). `vendor`
// is empty for a searched folder; inside a folder named after the vendor
// part of the application alone (vendorNamed), it is that folder's name:
// there only entries that bear a whole key are planned and every other
// entry is kept.
void scanEntries(Plan& plan, const std::string& dir, std::string_view kind,
                 const inventory::BundleKeys& keys,
                 const std::vector<inventory::BundleKeys>& others, const std::string& vendor,
                 const ForeignCheck& foreign, std::string_view label) {
  auto names = util::ListDir(dir);
  if (!names) return;
  const std::string folder = label.empty() ? util::BaseName(dir) : std::string(label);
  const std::string partial = "matches only part of the name or identifier of " + keys.Name;
  for (const auto& name : *names) {
    std::string_view candidate = name;
    if (kind == "pref" && util::EndsWith(candidate, ".plist")) {
      candidate.remove_suffix(6);
    }
    const std::string path = util::JoinPath(dir, name);
    const std::string detail = folder + "/" + name;
    auto keep = [&](std::string why) {
      plan.Kept.push_back(KeptItem{path, detail, std::move(why)});
    };
    if (foreign) {
      if (auto why = foreign(name)) {
        if (!why->empty() && keys.Match(candidate)) keep(*why);
        continue;
      }
    }
    const inventory::EntryName entry(candidate);
    // The system's own entries ("MobileSync" holds every device backup).
    if (!keys.Match(entry) || util::StartsWith(util::Lower(name), "com.apple") ||
        scan::isSystemEntry(name)) {
      if (!vendor.empty()) keep("in " + vendor + ", which " + partial);
      continue;
    }
    if (const auto* other = sharedWith(candidate, keys, others)) {
      keep("also belongs to " + ownerText(*other));
      continue;
    }
    if (!keys.MatchWhole(entry) && (!vendor.empty() || vendorNamed(entry, keys))) {
      if (vendor.empty() && isPlainDir(path)) {
        scanEntries(plan, path, kind, keys, others, name, foreign,
                    label.empty() ? std::string_view() : std::string_view(detail));
      } else {
        keep(vendor.empty() ? partial : "in " + vendor + ", which " + partial);
      }
      continue;
    }
    model::Item it;
    it.Path = path;
    auto size = util::DirSize(it.Path);
    it.Size = size.bytes;
    it.Files = size.files;
    it.Category = "uninstall-leftover";
    it.Detail = detail;
    it.Confidence = std::string(model::kHigh);
    plan.Items.push_back(std::move(it));
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const KeptItem& k) {
  j = nlohmann::ordered_json::object();
  j["path"] = k.Path;
  j["detail"] = k.Detail;
  j["why"] = k.Why;
}

Places DefaultPlaces() {
  Places p;
  p.app_roots = inventory::AppRoots();
  for (auto d : systemSearchDirs) p.system_dirs.emplace_back(d);
  return p;
}

void to_json(nlohmann::ordered_json& j, const Plan& p) {
  j = nlohmann::ordered_json::object();
  j["app"] = p.App;
  if (!p.Running.empty()) j["running"] = p.Running;
  j["items"] = p.Items;
  if (!p.Kept.empty()) j["kept"] = p.Kept;
  if (!p.Command.empty()) {
    j["command"] = CommandText(p.Command);
    j["runs_command"] = p.RunsCommand;
  }
}

void Plan::scanDir(const std::string& dir, std::string_view kind, const inventory::BundleKeys& keys,
                   const std::vector<inventory::BundleKeys>& others, const ForeignCheck& foreign,
                   std::string_view label) {
  scanEntries(*this, dir, kind, keys, others, "", foreign, label);
}

std::vector<std::string> listApps(const std::string& root) { return inventory::ListBundles(root); }

Result<std::string> findApp(const std::string& name, const std::vector<std::string>& roots) {
  const std::string want = util::Lower(name);
  if (want.empty()) return std::unexpected(notFound(name));
  for (const auto& root : roots) {
    for (const auto& b : listApps(root)) {
      if (util::Lower(platform::AppName(b)) == want) return b;
    }
  }
  for (const auto& root : roots) {
    for (const auto& b : listApps(root)) {
      if (util::Lower(platform::AppName(b)).find(want) != std::string::npos) return b;
    }
  }
  return std::unexpected(notFound(name));
}

std::vector<std::string> BundlePlaces(const std::string& bundle) {
  std::vector<std::string> out{bundle};
  char real[PATH_MAX];
  if (realpath(bundle.c_str(), real) != nullptr && bundle != real) out.emplace_back(real);
  return out;
}

std::string runningPattern(const std::string& bundle, const std::string& executable) {
  const std::string rel = "/Contents/MacOS/" + executable;
  std::string alternatives;
  for (const auto& place : BundlePlaces(bundle)) {
    alternatives += (alternatives.empty() ? "" : "|") + literalPattern(place + rel);
  }
  return "^(" + alternatives + ")( |$)";
}

std::string literalPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<Plan> Find(const std::string& app, const Places& places) {
  if (app.empty()) return std::unexpected(notFound(app));
  if (platform::LayoutOs() == platform::Os::kLinux) {
    return FindLinux(app, places.linux.value_or(inventory::DefaultLinuxRoots()));
  }
  std::string bundle;
  if (util::EndsWith(app, ".app") && util::Exists(app)) {
    bundle = AbsoluteAsFound(app);
    if (bundle.empty()) return std::unexpected(notFound(app));
  } else {
    auto found = findApp(app, places.app_roots);
    if (!found) return std::unexpected(found.error());
    bundle = *found;
  }

  Plan plan;
  inventory::App& a = plan.App;
  a.Name = platform::AppName(bundle);
  a.Path = bundle;
  a.BundleID = platform::BundleID(bundle);
  a.Version = platform::BundleVersion(bundle);
  a.Source = inventory::AppSource(bundle);
  a.Size = util::DirSize(bundle).bytes;

  const std::string& id = a.BundleID.empty() ? a.Name : a.BundleID;
  const inventory::BundleKeys keys = inventory::MakeKeys(id, a.Name);

  plan.Items.push_back(model::Item{.Path = bundle,
                                   .Size = a.Size,
                                   .Files = 0,
                                   .Category = "uninstall-app",
                                   .Detail = "application bundle",
                                   .Confidence = std::string(model::kHigh)});
  // Every other installed application, so that what they share is kept:
  // told apart by where they are, since another bundle may carry the same
  // identifier (a second copy, or another Electron application).
  std::vector<inventory::BundleKeys> others;
  for (auto& b : inventory::InstalledBundles(places.app_roots)) {
    if (!sameBundle(bundle, b.Path)) others.push_back(std::move(b.Keys));
  }
  const std::string home = util::Home();
  for (const auto& loc : searchLocations) {
    plan.scanDir(util::JoinPath(home, loc.dir), loc.kind, keys, others);
  }
  for (const auto& dir : places.system_dirs) plan.scanDir(dir, "pref", keys, others);

  if (std::string exe = platform::BundleExecutable(bundle); !exe.empty()) {
    plan.Running = running(bundle, exe);
  }
  return plan;
}

}  // namespace tarvolk::uninstall
