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

// Runs the scan with a live status line on a terminal's standard error.
std::vector<model::Item> ScanWithProgress(const scan::Options& opts);

}  // namespace tarvolk::cli
