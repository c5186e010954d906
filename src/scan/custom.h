// The custom category: the user's own rules (a folder whose entries are
// junk, or one file), optionally limited by size and age. Reads the file
// system only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/protection.h"
#include "prefs/prefs.h"

namespace tarvolk::scan {

// The folder or file a rule on `path` stands for, in clean lexical form,
// or nullopt when the rule must contribute nothing: a path that is empty,
// relative or holds a NUL byte, or one that, as written or with links
// resolved and in any letter case, is protected or holds a protected
// location (model::IsProtectedIn: "/", "/Users", "/usr", the home folder,
// another user's home...), is the Trash, or lies at or inside one of the
// home's protected folders or a folder with a core system name. A rule on
// such a folder would turn what must be kept into junk. The scanner lists
// only this path and cleaning allows only it as an extra root. Reads the
// file system (to resolve links); thread-safe.
std::optional<std::string> RuleRoot(const std::string& path);

// The extra roots that cleaning may use for the rules: the RuleRoot of
// every rule that has one, in rule order, each once. The scan and every
// front end's clean use this one list, so they agree on what a rule
// admits. Reads the file system (RuleRoot); thread-safe.
std::vector<std::string> CustomRuleRoots(const std::vector<prefs::CustomRule>& rules);

// RuleRoot with `tables` in place of the system's protected tables.
std::optional<std::string> ruleRootWith(const std::string& path,
                                        const model::ProtectedTables& tables);

// The custom items of the rules: every entry directly inside a rule's
// folder, or the rule's file (a link is a file here), that is not excluded
// and passes the rule's thresholds and `min_size`; largest first. A path
// reached by two rules is reported twice. Every item has Confidence "high"
// and Detail ruleDetail(rule). Missing or unlistable paths contribute
// nothing; never fails.
std::vector<model::Item> ScanCustom(const std::vector<prefs::CustomRule>& rules,
                                    const std::vector<std::string>& excludes, int64_t min_size);

// Whether `path`, with its own metadata `st` (links not followed), passes
// the rule: not excluded; its size (DirSize for a folder, else the length)
// at least `min_size` and MinMB MiB where those are above 0; modified at
// least MinDays days ago when MinDays is above 0.
bool passThresholds(const std::string& path, const struct stat& st, const prefs::CustomRule& rule,
                    int64_t min_size, const std::vector<std::string>& excludes);

// "custom rule", then ", older than 30d" and ", ≥ MB 100.0 MB" for the
// thresholds that are set.
std::string ruleDetail(const prefs::CustomRule& rule);

}  // namespace tarvolk::scan
