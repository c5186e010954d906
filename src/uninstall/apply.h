// Carrying out an uninstall plan: asking the application to quit and
// handing the plan to the cleaner with the roots an uninstall may use. The
// command line and the dashboard both go through these, so they quit the
// same way and admit the same items.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "inventory/apps.h"
#include "uninstall/plan.h"

namespace tarvolk::uninstall {

// The lines of the AppleScript that asks the process `pid` to quit, as the
// Dock's Quit does, when it is the application whose bundle is at one of
// `bundles` (each an AppleScript string literal): the process is found by
// its identifier, never by a bundle identifier, which another application
// may share ("com.github.electron"), nor by a name. Pure.
std::vector<std::string> QuitScript(long pid, const std::vector<std::string>& bundles);

// Asks each running process of the plan (Plan::Running: the processes of
// the program inside this bundle) to quit: `osascript -e LINE...` with the
// lines of QuitScript(PID, BundlePlaces(bundle)) per process, each waited
// for. On the Linux layout each process is sent SIGTERM instead, when its
// command line (/proc/PID/cmdline) is still the one listed. The outcome is
// ignored and whether the application really quits is not checked. Does
// nothing when nothing runs. Thread-safe.
void RequestQuit(const Plan& plan);

// How long a package tool (flatpak, snap) may take to remove an application.
inline constexpr int kPackageToolTimeoutMs = 10 * 60 * 1000;

// The extra roots for removing the plan of `app`, in order: the home
// folder's Library, "/Library", and the bundle's own path. The bundle is
// admitted by its own path only, so removing it opens up nothing beside it
// (an app given by path may sit in any folder).
std::vector<std::string> ExtraRoots(const inventory::App& app);

// The extra roots for removing `plan`: ExtraRoots(plan.App) on the Mac; on
// the Linux layout the XDG config, data, state and cache folders,
// ~/.var/app, and the own path of each item that is the application itself
// (an AppImage, a desktop file, a program), so that nothing beside them
// opens up.
std::vector<std::string> ExtraRoots(const Plan& plan);

// Cleans the plan's items (the bundle first) with `mode`, applying, with
// ExtraRoots of the plan. Never fails as a whole (Clean).
clean::Summary Remove(const Plan& plan, clean::Mode mode);

// What RemoveApp did. JSON: the members of the summary, then, when a
// package tool ran, command (its line) and command_output.
struct Removal {
  clean::Summary Summary;
  std::string Command;  // the line of the command that ran; empty when none did
  std::string Output;   // its output, standard error included
};
void to_json(nlohmann::ordered_json& j, const Removal& r);

// Carries out the plan: when it runs its own Command (Plan::RunsCommand),
// that first, through the process runner (kPackageToolTimeoutMs); when the
// command fails, nothing else is removed and the summary counts one failure
// with the message "COMMAND: ERROR". Then Remove. Thread-safe.
Removal RemoveApp(const Plan& plan, clean::Mode mode);

}  // namespace tarvolk::uninstall
