#include "uninstall/apply.h"

#include "platform/desktop.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"

namespace tarvolk::uninstall {

std::vector<std::string> QuitScript(long pid, const std::vector<std::string>& bundles) {
  std::string places;
  for (const auto& b : bundles) places += (places.empty() ? "" : ", ") + util::appleQuote(b);
  return {
      "use framework \"AppKit\"",
      "set theApp to current application's NSRunningApplication's "
      "runningApplicationWithProcessIdentifier:" +
          std::to_string(pid),
      "if theApp is missing value then return",
      "if ((theApp's bundleURL()'s |path|()) as text) is in {" + places +
          "} then theApp's terminate()",
  };
}

void RequestQuit(const Plan& plan) {
  const std::vector<std::string> places = BundlePlaces(plan.App.Path);
  for (const auto& line : plan.Running) {
    // "PID COMMAND LINE", as pgrep printed it.
    size_t digits = 0;
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') {
      digits++;
    }
    if (digits == 0 || digits >= line.size() || line[digits] != ' ') continue;
    const long pid = std::stol(line.substr(0, digits));
    if (pid > 0) platform::RunAppleScript(QuitScript(pid, places));
  }
}

std::vector<std::string> ExtraRoots(const inventory::App& app) {
  return {util::JoinPath(util::Home(), "Library"), "/Library", app.Path};
}

clean::Summary Remove(const Plan& plan, clean::Mode mode) {
  return clean::Clean(plan.Items, mode, true, ExtraRoots(plan.App));
}

}  // namespace tarvolk::uninstall
