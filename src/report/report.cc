/*
 * Turns scan results into text for the console or into JSON. The item report walks the list once,
 * and whenever the category changes it sums that whole category, prints a heading and remembers
 * the category's items, so that the closing total can count shared bytes once. Rows pass through
 * the home shortening and then the escaping of control characters. The functions keep no state
 * between calls apart from a constant table of headings.
 */
#include "report/report.h"

#include <map>

#include "platform/places.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/json_text.h"
#include "util/strings.h"
#include "util/sum.h"

namespace tarvolk::report {

bool JSON(std::ostream& w, const nlohmann::ordered_json& v) {
  w << util::JSONText(v, 2) << '\n';
  return static_cast<bool>(w);
}

std::string Title(const std::string& category) {
  static const std::map<std::string, std::string, std::less<>> kTitles = {
      {"user-caches", "User Caches"},
      {"system-caches", "System Caches"},
      {"user-logs", "User Logs"},
      {"system-logs", "System Logs"},
      {"developer", "Developer Junk"},
      {"ios-backups", "iOS Backups"},
      {"mail-junk", "Mail Junk"},
      {"photos-junk", "Photos Junk"},
      {"trash", "Trash"},
      {"downloads-junk", "Downloads Junk"},
      {"app-leftovers", "App Leftovers"},
      {"startup-items", "Startup Items"},
      {"saved-state", "Saved App State"},
      {"custom", "Custom Rules"},
      {"large-files", "Large / Old Files"},
      {"space-lens", "Space Lens"},
      {"uninstall-app", "App Bundle"},
      {"uninstall-leftover", "App Leftovers"},
      {"privacy-cache", "Privacy: Browser Caches"},
      {"privacy-data", "Privacy: History / Cookies"},
      {"web-clean", "Web Cleanup"},
      {"duplicates", "Duplicate Files"},
  };
  // A Linux application is a file or a package, never a bundle.
  if (category == "uninstall-app" && platform::LayoutOs() == platform::Os::kLinux) {
    return "Application";
  }
  auto it = kTitles.find(category);
  return it == kTitles.end() ? category : it->second;
}

std::string shortenHome(const std::string& path) {
  std::string home = util::Home();
  size_t p = path.find(home);
  // An empty home would be found at position 0 and put "~" in front of the path, so it is ruled
  // out as well.
  if (home.empty() || p == std::string::npos) return path;
  return path.substr(0, p) + "~" + path.substr(p + home.size());
}

int64_t Items(std::ostream& w, const std::vector<model::Item>& items, int limit) {
  std::string current;
  std::vector<model::Item> shown;  // items of the categories whose heading was printed
  for (size_t i = 0; i < items.size(); i++) {
    const auto& it = items[i];
    // Tested before the heading, so a category that starts at or past the limit gets neither
    // heading nor share in the total. With limit 2, three items in A and one in B, two rows of A
    // and "2 more" are printed, and the total covers all three items of A.
    if (limit > 0 && i >= static_cast<size_t>(limit)) {
      w << util::Format("  … %zu more\n", items.size() - static_cast<size_t>(limit));
      break;
    }
    // Relies on the items being grouped by category; one that came back after another would get a
    // second heading.
    if (it.Category != current) {
      current = it.Category;
      int64_t sum = 0;
      // Runs over the full list, not just the rows still to be printed, so the heading's sum
      // includes items the limit cuts.
      for (const auto& o : items) {
        if (o.Category != current) continue;
        sum = util::AddSat(sum, o.Size);
        shown.push_back(o);
      }
      w << "\n== " << Title(current) << " (" << util::HumanSize(sum) << ") ==\n";
    }
    std::string row = util::Format("%10s  %s", util::HumanSize(it.Size).c_str(),
                                   util::Printable(shortenHome(it.Path)).c_str());
    if (!it.Detail.empty()) row += "  — " + util::Printable(it.Detail);
    if (it.Confidence == model::kMedium) row += "  [medium]";
    w << row << '\n';
  }
  // A folder listed by two categories (or inside another listed item) is
  // shown under each, but its bytes count once in the total.
  int64_t total = model::UniqueSize(shown);
  w << "\nTOTAL: " << util::HumanSize(total) << " across " << items.size() << " items\n";
  return total;
}

}  // namespace tarvolk::report
