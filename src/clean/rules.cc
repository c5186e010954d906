/*
 * Decides whether a path may be removed, first by its spelling and then by where its root leads.
 * CleanableIn runs the chain and stops at the first refusal: Validate, then RootJudge on the
 * admitting root, then the safety net for the category. The spelling rules share a protection
 * cached per thread for the home as written; a RootJudge holds one that also covers the home's
 * real place, and remembers its verdicts for its own lifetime.
 */
#include "clean/rules.h"

#include <sys/stat.h>

#include <utility>

#include "model/model.h"
#include "model/protection.h"
#include "platform/places.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::clean {

namespace {

// The protection of the home folder as written, built once per thread and
// home: the rules are called per item.
const model::Protection& lexicalProtection() {
  thread_local std::string key;
  thread_local model::Protection prot;
  thread_local bool built = false;
  std::string now = platform::PlacesKey();
  // A rebuild overwrites the object earlier callers got a reference to, so use the result at once
  // instead of storing it.
  if (!built || now != key) {
    platform::Places places = platform::CurrentPlaces();
    prot = model::Protection::For(places.tables, {places.home});
    key = std::move(now);
    built = true;
  }
  return prot;
}

// The home folder as written and, when it differs, at its real place.
std::vector<std::string> homeSpellings() {
  std::vector<std::string> homes{util::Home()};
  // A home that cannot be resolved leaves just the written spelling.
  if (auto real = util::RealPath(homes[0]); real && *real != homes[0]) homes.push_back(*real);
  return homes;
}

// The system's protection of the home folder, built once per thread and
// home spellings: the rules are called per item.
std::shared_ptr<const model::Protection> homeProtection() {
  thread_local std::string key;
  thread_local std::vector<std::string> homes;
  thread_local std::shared_ptr<const model::Protection> prot;
  std::vector<std::string> now = homeSpellings();
  std::string now_key = platform::PlacesKey();
  // The spellings are compared as well as the key, so a home link that now leads elsewhere forces
  // a rebuild.
  if (!prot || now != homes || now_key != key) {
    homes = now;
    key = std::move(now_key);
    // Makes a new object instead of changing the old one: a RootJudge that already shares the old
    // one keeps judging by it.
    prot = std::make_shared<const model::Protection>(
        model::Protection::For(platform::CurrentPlaces().tables, homes));
  }
  return prot;
}

}  // namespace

RootJudge::RootJudge() : prot_(homeProtection()) {}

RootJudge::RootJudge(const model::ProtectedTables& tables)
    : prot_(std::make_shared<const model::Protection>(
          model::Protection::For(tables, homeSpellings()))) {}

const std::string& RootJudge::realPlace(const std::string& path) {
  // Map entries do not move when others are added, so the returned reference stays valid for the
  // life of the judge.
  auto [it, fresh] = real_.try_emplace(path);
  if (fresh) it->second = util::RealPath(path).value_or(path);
  return it->second;
}

bool RootJudge::sound(const std::string& root) {
  if (auto it = sound_.find(root); it != sound_.end()) return it->second;
  const std::string& real = realPlace(root);
  bool ok = !model::AdmitsNothingIn(*prot_, root) && !model::AdmitsNothingIn(*prot_, real);
  // Tells two refusals apart. A harmless spelling that resolves to a protected place, such as a
  // Logs folder linked to the home, stays refused. A root that is protected as written gets a
  // second chance below.
  if (!ok && model::AdmitsNothingIn(*prot_, root)) {
    struct stat st;
    // A root that does not exist passes, since it is no link.
    ok = lstat(root.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
  }
  sound_.emplace(root, ok);
  return ok;
}

bool RootJudge::refuses(std::string_view clean_path, const std::vector<std::string>& roots) {
  // The root's own entry is judged by the other rules where it lies (a
  // link there is removed as a link); only what lies below it is reached
  // through it.
  auto root = admittingRoot(clean_path, roots);
  return root && clean_path != *root && !sound(*root);
}

std::vector<std::string> Roots() { return platform::CurrentPlacesWithVolumes().roots; }

std::optional<std::string> admittingRoot(std::string_view clean_path,
                                         const std::vector<std::string>& roots) {
  // List order decides, not depth: with /a before /a/b, the path /a/b/c is admitted by /a, and
  // that is the root whose soundness counts.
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
  // Comes before the roots, so a protected path is refused even when a root would admit it.
  if (model::IsProtectedIn(lexicalProtection(), clean)) return Fail("protected path: " + path);
  if (admittingRoot(clean, roots)) return {};
  return Fail("path is outside allowed roots: " + path);
}

bool blocksWith(const model::Protection& prot, std::string_view clean_path,
                std::string_view category) {
  if (model::SafetyNetHoldsIn(prot, clean_path)) return true;
  if (!model::HighRiskCategory(category)) return false;
  std::string lower = util::Lower(clean_path);
  // Whole segments are tested: "group.com.apple.notes" matches by containing the name, while
  // "pineapple" does not match.
  for (const auto& seg : util::Split(lower, '/')) {
    if (seg.starts_with("apple") || seg.find("com.apple") != std::string::npos) return true;
  }
  return false;
}

bool blocksSystemSafety(std::string_view path, std::string_view category) {
  return blocksWith(lexicalProtection(), util::CleanPath(path), category);
}

bool isTrashRoot(std::string_view path) {
  const std::string clean = util::CleanPath(path);
  if (clean == platform::TrashDir()) return true;
  return platform::LayoutOs() == platform::Os::kLinux && platform::IsVolumeTrashName(clean);
}

bool CleanableIn(const std::string& path, const std::string& category,
                 const std::vector<std::string>& extra_roots) {
  std::vector<std::string> roots = Roots();
  // Extra roots go last, so a standard root that also admits the path is the one judged.
  roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
  if (!Validate(path, roots)) return false;
  // A new judge for each call resolves links afresh; code that checks many paths can keep one
  // RootJudge and save the repeated lookups.
  if (RootJudge().refuses(util::CleanPath(path), roots)) return false;
  return !blocksSystemSafety(path, category);
}

bool Cleanable(const std::string& path, const std::string& category) {
  return CleanableIn(path, category, {});
}

int SafetyNetCount() {
  return static_cast<int>(model::SystemCoreNames.size() +
                          platform::CurrentPlaces().tables.home_protected.size());
}

}  // namespace tarvolk::clean
