/*
 * Turns the user's own rules into junk items. Each rule's path must first pass a check that
 * refuses protected places, both as written and with links resolved; the scan and the list of
 * roots for cleaning share that check. What remains is either a single file or a folder whose
 * direct entries are judged one by one by exclusion, age and size. Rules that fail the check or
 * cannot be read are skipped without an error. The result is sorted by size across all rules.
 */
#include "scan/custom.h"

#include <algorithm>
#include <ctime>

#include "model/protection.h"
#include "platform/places.h"
#include "scan/scan.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::scan {

using model::Item;

namespace {

// The size and file count of an entry that passes, as the item reports
// them; nullopt when it does not pass. The age is tested first so that a
// folder too young is never walked.
std::optional<util::SizeCount> measurePassing(const std::string& path, const struct stat& st,
                                              const prefs::CustomRule& rule, int64_t min_size,
                                              Exclusions& excludes) {
  if (excludes.covers(path)) return std::nullopt;
  if (rule.MinDays > 0) {
    // Compared in seconds: MinDays 30 asks for an age of at least 2592000. A modification time in
    // the future gives a negative age, which does not pass.
    int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
    if (age < static_cast<int64_t>(rule.MinDays) * 86400) return std::nullopt;
  }
  // Stands for anything but a folder; a folder's own length says nothing about its contents, so it
  // is replaced by a walk.
  util::SizeCount sc{static_cast<int64_t>(st.st_size), 1};
  if (S_ISDIR(st.st_mode)) sc = util::DirSize(path);
  if (min_size > 0 && sc.bytes < min_size) return std::nullopt;
  if (rule.MinMB > 0 && sc.bytes < util::MegabytesToBytes(rule.MinMB)) return std::nullopt;
  return sc;
}

}  // namespace

std::optional<std::string> RuleRoot(const std::string& path) {
  return ruleRootWith(path, platform::CurrentPlaces().tables);
}

std::optional<std::string> ruleRootWith(const std::string& path,
                                        const model::ProtectedTables& tables) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string clean = util::CleanPath(path);
  std::string home = util::Home();
  // The home is protected under its configured path and, when that leads through a link, under its
  // resolved path too. Otherwise a rule written with the other spelling would not be recognised as
  // touching the home.
  std::vector<std::string> homes{home};
  if (auto real_home = util::RealPath(home); real_home && *real_home != home) {
    homes.push_back(*real_home);
  }
  model::Protection prot = model::Protection::For(tables, homes);
  if (model::AdmitsNothingIn(prot, clean)) return std::nullopt;
  // A link on the way (or the rule path itself) may lead into one of them.
  if (auto real = util::RealPath(clean); real && model::AdmitsNothingIn(prot, *real)) {
    return std::nullopt;
  }
  // Returns the path as written, not the resolved one. If the path cannot be resolved, only the
  // written form has been tested.
  return clean;
}

std::vector<std::string> CustomRuleRoots(const std::vector<prefs::CustomRule>& rules) {
  std::vector<std::string> roots;
  for (const auto& r : rules) {
    auto root = RuleRoot(r.Path);
    // Compared in clean form, so two spellings that clean to the same path give one root.
    if (root && std::ranges::find(roots, *root) == roots.end()) roots.push_back(std::move(*root));
  }
  return roots;
}

bool passThresholds(const std::string& path, const struct stat& st, const prefs::CustomRule& rule,
                    int64_t min_size, const std::vector<std::string>& excludes) {
  Exclusions ex(excludes);
  return measurePassing(path, st, rule, min_size, ex).has_value();
}

std::string ruleDetail(const prefs::CustomRule& rule) {
  std::string out = "custom rule";
  if (rule.MinDays > 0) out += util::Format(", older than %dd", rule.MinDays);
  if (rule.MinMB > 0) out += ", \u2265 MB " + util::HumanSize(util::MegabytesToBytes(rule.MinMB));
  return out;
}

std::vector<Item> ScanCustom(const std::vector<prefs::CustomRule>& rules,
                             const std::vector<std::string>& excludes, int64_t min_size) {
  std::vector<Item> out;
  // Built once and shared by all rules and entries, whereas passThresholds builds its own for each
  // call.
  Exclusions ex(excludes);
  for (const auto& rule : rules) {
    auto root = RuleRoot(rule.Path);
    if (!root) continue;
    struct stat st;
    if (lstat(root->c_str(), &st) != 0) continue;
    const std::string detail = ruleDetail(rule);
    if (!S_ISDIR(st.st_mode)) {
      if (measurePassing(*root, st, rule, min_size, ex)) {
        out.push_back(Item{*root, static_cast<int64_t>(st.st_size), 1, "custom", detail,
                           std::string(model::kHigh)});
      }
      continue;
    }
    auto names = util::ListDir(*root);
    if (!names) continue;
    for (const auto& name : *names) {
      std::string p = util::JoinPath(*root, name);
      // Excluded entries are dropped before their metadata is read.
      if (ex.covers(p)) continue;
      struct stat est;
      if (lstat(p.c_str(), &est) != 0) continue;
      auto sc = measurePassing(p, est, rule, min_size, ex);
      if (!sc) continue;
      // A folder was measured by the walk; a file, link or special file is
      // counted as the walk counts it (links and specials as 0 bytes).
      if (!S_ISDIR(est.st_mode)) sc = util::DirSize(p);
      out.push_back(Item{p, sc->bytes, sc->files, "custom", detail, std::string(model::kHigh)});
    }
  }
  // Stable, so items of equal size stay in rule order and, within a rule, in listing order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.Size > b.Size; });
  return out;
}

}  // namespace tarvolk::scan
