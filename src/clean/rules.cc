#include "clean/rules.h"

#include <array>

#include "model/model.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::clean {

namespace {

// Equal to one of these, or below it: never touched.
constexpr std::array<std::string_view, 12> kProtected = {
    "/System",       "/bin",      "/sbin",          "/usr/bin",
    "/usr/lib",      "/usr/libexec", "/usr/sbin",   "/private/var/db",
    "/private/etc",  "/etc",      "/dev",           "/Volumes/Recovery"};

// Protected only as themselves; what lies below is left to the other rules.
constexpr std::array<std::string_view, 4> kProtectedExact = {"/", "/Users", "/Library",
                                                              "/Applications"};

constexpr std::array<std::string_view, 19> kHomeRoots = {
    "Library/Caches",       "Library/Logs",
    "Library/Developer",    "Library/Application Support",
    "Library/Containers",   "Library/Group Containers",
    "Library/Cookies",      "Library/Saved Application State",
    "Library/HTTPStorages", "Library/WebKit",
    "Library/Application Scripts", "Library/Preferences",
    "Library/LaunchAgents", ".Trash",
    "Downloads",            ".npm",
    ".gradle",              ".m2",
    ".cargo"};

constexpr std::array<std::string_view, 6> kSystemRoots = {
    "/Library/Caches",      "/Library/Logs",         "/Library/Application Support",
    "/Library/Preferences", "/Library/LaunchAgents", "/Library/LaunchDaemons"};

// Protection of an already clean path.
bool protectedClean(std::string_view p, const std::string& home) {
  for (auto entry : kProtected) {
    if (util::UnderRoot(p, entry)) return true;
  }
  for (auto entry : kProtectedExact) {
    if (p == entry) return true;
  }
  return p == home || p == util::JoinPath(home, "Library");
}

// The home folder in clean form, so a HOME written with a trailing "/" or
// "." steps still protects the home folder itself.
std::string cleanHome() { return util::CleanPath(util::Home()); }

}  // namespace

std::vector<std::string> Roots() {
  std::string home = util::Home();
  std::vector<std::string> roots;
  roots.reserve(kHomeRoots.size() + kSystemRoots.size());
  for (auto rel : kHomeRoots) roots.push_back(util::JoinPath(home, rel));
  for (auto abs : kSystemRoots) roots.emplace_back(abs);
  return roots;
}

std::optional<std::string> admittingRoot(std::string_view clean_path,
                                         const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (util::UnderRoot(clean_path, root)) return root;  // UnderRoot skips empty roots
  }
  return std::nullopt;
}

bool isProtected(std::string_view path) {
  return protectedClean(util::CleanPath(path), cleanHome());
}

Result<void> Validate(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path[0] != '/') return Fail("not an absolute path: " + path);
  std::string clean = util::CleanPath(path);
  if (protectedClean(clean, cleanHome())) return Fail("protected path: " + path);
  if (admittingRoot(clean, roots)) return {};
  return Fail("path is outside allowed roots: " + path);
}

bool blocksSystemSafety(std::string_view path, std::string_view category) {
  std::string clean = util::CleanPath(path);
  bool high_risk = model::HighRiskCategory(category);
  size_t start = 0;
  for (;;) {
    size_t end = clean.find('/', start);
    std::string seg =
        util::Lower(std::string_view(clean).substr(start, end == std::string::npos
                                                              ? std::string::npos
                                                              : end - start));
    if (model::IsSystemCoreName(seg)) return true;
    if (high_risk && (seg.starts_with("apple") || seg.find("com.apple") != std::string::npos)) {
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string home = util::Home();
  for (auto suffix : model::HomeProtectedSuffixes) {
    if (util::UnderRoot(clean, util::JoinPath(home, suffix))) return true;
  }
  return false;
}

bool isTrashRoot(std::string_view path) {
  return util::CleanPath(path) == util::JoinPath(util::Home(), ".Trash");
}

bool CleanableIn(const std::string& path, const std::string& category,
                 const std::vector<std::string>& extra_roots) {
  std::vector<std::string> roots = Roots();
  roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
  if (!Validate(path, roots)) return false;
  return !blocksSystemSafety(path, category);
}

bool Cleanable(const std::string& path, const std::string& category) {
  return CleanableIn(path, category, {});
}

int SafetyNetCount() {
  return static_cast<int>(model::SystemCoreNames.size() + model::HomeProtectedSuffixes.size());
}

}  // namespace tarvolk::clean
