#include "clean/rules.h"

#include <array>

#include "model/model.h"
#include "model/protection.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::clean {

namespace {

constexpr std::array<std::string_view, 19> kHomeRoots = {"Library/Caches",
                                                         "Library/Logs",
                                                         "Library/Developer",
                                                         "Library/Application Support",
                                                         "Library/Containers",
                                                         "Library/Group Containers",
                                                         "Library/Cookies",
                                                         "Library/Saved Application State",
                                                         "Library/HTTPStorages",
                                                         "Library/WebKit",
                                                         "Library/Application Scripts",
                                                         "Library/Preferences",
                                                         "Library/LaunchAgents",
                                                         ".Trash",
                                                         "Downloads",
                                                         ".npm",
                                                         ".gradle",
                                                         ".m2",
                                                         ".cargo"};

constexpr std::array<std::string_view, 6> kSystemRoots = {
    "/Library/Caches",      "/Library/Logs",         "/Library/Application Support",
    "/Library/Preferences", "/Library/LaunchAgents", "/Library/LaunchDaemons"};

// The protection of the home folder as written, built once per thread and
// home: the rules are called per item.
const model::Protection& lexicalProtection() {
  thread_local std::string home;
  thread_local model::Protection prot;
  thread_local bool built = false;
  std::string now = util::Home();
  if (!built || now != home) {
    home = now;
    prot = model::Protection::For(model::ProtectedTables::Fixed(), {home});
    built = true;
  }
  return prot;
}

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
  return model::IsProtectedIn(lexicalProtection(), util::CleanPath(path));
}

Result<void> Validate(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path[0] != '/') return Fail("not an absolute path: " + path);
  std::string clean = util::CleanPath(path);
  if (model::IsProtectedIn(lexicalProtection(), clean)) return Fail("protected path: " + path);
  if (admittingRoot(clean, roots)) return {};
  return Fail("path is outside allowed roots: " + path);
}

bool blocksWith(const model::Protection& prot, std::string_view clean_path,
                std::string_view category) {
  if (model::SafetyNetHoldsIn(prot, clean_path)) return true;
  if (!model::HighRiskCategory(category)) return false;
  std::string lower = util::Lower(clean_path);
  for (const auto& seg : util::Split(lower, '/')) {
    if (seg.starts_with("apple") || seg.find("com.apple") != std::string::npos) return true;
  }
  return false;
}

bool blocksSystemSafety(std::string_view path, std::string_view category) {
  return blocksWith(lexicalProtection(), util::CleanPath(path), category);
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
