/*
 * Stops a planned application and removes it. RequestQuit works from the process lines the plan
 * carries. RemoveApp runs the package tool if the plan asks for that, then passes the plan's items
 * to the cleaner through Remove, with ExtraRoots naming the additional folders. RequestQuit and
 * RemoveApp don't call each other, so a caller that wants the program closed first has to ask for
 * that first.
 */
#include "uninstall/apply.h"

#include <signal.h>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"
#include "platform/places.h"
#include "uninstall/linux_plan.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"

namespace tarvolk::uninstall {

std::vector<std::string> QuitScript(long pid, const std::vector<std::string>& bundles) {
  std::string places;
  // With no bundles the AppleScript list is empty, so the path test matches nothing and no process
  // is asked to quit.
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

namespace {

// The command line of the process `pid` as pgrep prints it (arguments
// joined by spaces); empty when it cannot be read.
std::string commandLine(long pid) {
  auto raw = util::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw) return "";
  // The kernel puts a NUL after each argument. Trailing ones go first so that they don't become
  // spaces: "foo", NUL, "-x", NUL turns into "foo -x", which compares equal to the listed line.
  std::string line = *raw;
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

}  // namespace

void RequestQuit(const Plan& plan) {
  const bool on_linux = platform::LayoutOs() == platform::Os::kLinux;
  const std::vector<std::string> places =
      on_linux ? std::vector<std::string>{} : BundlePlaces(plan.App.Path);
  for (const auto& line : plan.Running) {
    // "PID COMMAND LINE", as pgrep printed it.
    size_t digits = 0;
    // Nine digits keep the value below 1,000,000,000, which fits pid_t. A longer number leaves a
    // digit where the space must be, and the line is skipped.
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') {
      digits++;
    }
    if (digits == 0 || digits >= line.size() || line[digits] != ' ') continue;
    const long pid = std::stol(line.substr(0, digits));
    // kill with pid 0 would signal this program's own process group.
    if (pid <= 0) continue;
    if (!on_linux) {
      platform::RunAppleScript(QuitScript(pid, places));
    } else if (commandLine(pid) == line.substr(digits + 1)) {
      // Still the process pgrep listed, not one that took its number since.
      kill(static_cast<pid_t>(pid), SIGTERM);
    }
  }
}

std::vector<std::string> ExtraRoots(const inventory::App& app) {
  return {util::JoinPath(util::Home(), "Library"), "/Library", app.Path};
}

std::vector<std::string> ExtraRoots(const Plan& plan) {
  if (platform::LayoutOs() == platform::Os::kMac) return ExtraRoots(plan.App);
  const platform::Places places = platform::CurrentPlaces();
  std::vector<std::string> roots = {places.xdg.config, places.xdg.data, places.xdg.state,
                                    places.xdg.cache, places.flatpak_data};
  for (const auto& it : plan.Items) {
    if (it.Category == "uninstall-app") roots.push_back(it.Path);
  }
  return roots;
}

clean::Summary Remove(const Plan& plan, clean::Mode mode) {
  return clean::Clean(plan.Items, mode, true, ExtraRoots(plan));
}

void to_json(nlohmann::ordered_json& j, const Removal& r) {
  // Comes first because it replaces the whole value and would drop members set earlier.
  j = r.Summary;
  if (!r.Command.empty()) {
    j["command"] = r.Command;
    j["command_output"] = r.Output;
  }
}

Removal RemoveApp(const Plan& plan, clean::Mode mode) {
  Removal r;
  // A Command with RunsCommand off is not run here; the emptiness test protects begin() + 1 and
  // Command[0].
  if (plan.RunsCommand && !plan.Command.empty()) {
    util::ExecOptions opts;
    opts.merge_stderr = true;
    opts.timeout_ms = kPackageToolTimeoutMs;
    const std::vector<std::string> args(plan.Command.begin() + 1, plan.Command.end());
    auto run = util::Exec(plan.Command[0], args, opts);
    r.Command = CommandText(plan.Command);
    r.Output = run.output;
    // Returning here keeps the data of an application that is probably still installed. The
    // summary is filled by hand because the cleaner hasn't run.
    if (!run.ok()) {
      r.Summary.Mode = mode;
      r.Summary.Applied = true;
      r.Summary.Failed = 1;
      r.Summary.Errors.push_back(r.Command + ": " + run.error);
      return r;
    }
  }
  r.Summary = Remove(plan, mode);
  return r;
}

}  // namespace tarvolk::uninstall
