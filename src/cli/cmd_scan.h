// The scan command and the category and rule helpers that `clean` shares.
#pragma once

#include <string>
#include <vector>

#include "scan/scan.h"
#include "util/error.h"

namespace tarvolk::cli {

// Splits on ",", trims each piece, drops empty pieces.
std::vector<std::string> parseCatList(const std::string& text);

// Fails on the first name that is not a scan category:
// "unknown category \"x\" (see: tarvolk help)".
Result<void> validateCats(const std::vector<std::string>& cats);

// Loads the preferences into opts.Custom and opts.Excludes and returns the
// extra allowed roots for `clean`: the scan::RuleRoot of every rule that has
// one (rules on "/", the home folder and the like give none). Rule paths and
// exclusions that are not absolute are named on standard error. A file that
// cannot be read as a whole is the error when `strict` (the caller is about
// to remove files); otherwise it is named on standard error and what can be
// read of it is used.
Result<std::vector<std::string>> applyRuleOpts(scan::Options& opts, bool strict);

// Runs the scan with a live status line on a terminal's standard error.
std::vector<model::Item> ScanWithProgress(const scan::Options& opts);

}  // namespace tarvolk::cli
