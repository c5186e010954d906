// `tarvolk apps`: the installed applications with their sizes.
#include "cli/cmd_apps.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/flags.h"
#include "inventory/linux_apps.h"
#include "report/report.h"
#include "util/human.h"
#include "util/strings.h"
#include "util/sum.h"

namespace tarvolk::cli {

namespace {

// Unlike tolower, this does not depend on the locale and leaves the bytes of multibyte characters
// alone.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// In UTF-8 each byte after a character's first has the form 10xxxxxx. "é" is C3 A9: C3 masks to C0
// and counts as a character, A9 masks to 80 and does not.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t charCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !isContinuation(c);
  return n;
}

// `s` padded with spaces to `width` characters, on the right or the left.
std::string pad(std::string_view s, size_t width, bool left_align) {
  size_t n = charCount(s);
  // The comparison comes first because width - n is unsigned and would wrap for text longer than
  // the column; such text is left uncut.
  std::string fill(n < width ? width - n : 0, ' ');
  return left_align ? std::string(s) + fill : fill + std::string(s);
}

std::string row(std::string_view size, std::string_view name, std::string_view last_used,
                std::string_view bundle_id) {
  return pad(size, 10, false) + "  " + pad(name, 28, true) + " " + pad(last_used, 22, true) + " " +
         std::string(bundle_id) + "\n";
}

}  // namespace

bool containsFold(std::string_view s, std::string_view sub) {
  if (sub.empty()) return true;
  // Written as a sum so that a `sub` longer than `s` ends the loop at once, where a subtraction of
  // the sizes would wrap.
  for (size_t i = 0; i + sub.size() <= s.size(); i++) {
    size_t j = 0;
    while (j < sub.size() && foldAscii(s[i + j]) == foldAscii(sub[j])) j++;
    if (j == sub.size()) return true;
  }
  return false;
}

std::string cutChars(std::string_view s, size_t max, size_t keep) {
  if (charCount(s) <= max) return std::string(s);
  size_t chars = 0, i = 0;
  // Stops on the first byte of the character after the last kept one, so a multibyte sequence is
  // never split. With max 28 and keep 27, a name of 30 characters becomes 27 plus "…", again 28
  // wide.
  for (; i < s.size(); i++) {
    if (!isContinuation(s[i])) {
      if (chars == keep) break;
      chars++;
    }
  }
  return std::string(s.substr(0, i)) + "…";
}

std::string sourceLabel(std::string_view source) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {inventory::kSourcePackage, "System package"},
      {inventory::kSourceFlatpak, "Flatpak"},
      {inventory::kSourceSnap, "Snap"},
      {inventory::kSourceAppImage, "AppImage"},
      {inventory::kSourceUser, "User entry"}};
  for (const auto& [value, label] : kLabels) {
    if (value == source) return std::string(label);
  }
  return std::string(source);
}

void writeAppsTable(std::ostream& w, const std::vector<inventory::App>& apps,
                    const std::string& filter, platform::Os os) {
  const bool on_linux = os == platform::Os::kLinux;
  w << "Installed applications (by name):\n";
  // The source column's width of 15 must match the one used for the rows below, or header and
  // identifiers no longer line up.
  w << row("SIZE", "NAME", "LAST USED", on_linux ? pad("SOURCE", 15, true) + "ID" : "BUNDLE ID");
  int64_t total = 0;
  int count = 0;
  for (const auto& a : apps) {
    // The filter sees the full, unmodified values, so it can match text that the cut columns do
    // not show.
    if (!containsFold(a.Name, filter) && !containsFold(a.BundleID, filter)) continue;
    std::string id = cutChars(util::Printable(a.BundleID), 42, 42);
    if (on_linux) id = pad(sourceLabel(a.Source), 15, true) + id;
    // A Linux application whose files no package record or program shows
    // has no size to tell.
    w << row(on_linux && a.Size == 0 ? "?" : util::HumanSize(a.Size),
             cutChars(util::Printable(a.Name), 28, 27),
             a.LastUsed.empty() ? "?" : util::Printable(a.LastUsed), id);
    // Rows shown with "?" for their size add 0 here but still raise the count.
    total = util::AddSat(total, a.Size);
    count++;
  }
  w << util::Format("\nTOTAL: %s across %d apps\n", util::HumanSize(total).c_str(), count);
}

int cmdApps(const Args& args) {
  FlagSet fs("apps");
  bool json;
  fs.Bool("json", &json, false, "machine-readable output");
  // A value from Parse ends the command and becomes its exit status; an empty result means carry
  // on.
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  const std::string filter = fs.Args().empty() ? "" : fs.Args()[0];

  auto apps = inventory::InstalledApplications();
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["apps"] = nlohmann::ordered_json::array();
    for (const auto& a : apps) out["apps"].push_back(a);
    report::JSON(std::cout, out);
    return 0;
  }
  writeAppsTable(std::cout, apps, filter);
  return 0;
}

}  // namespace tarvolk::cli
