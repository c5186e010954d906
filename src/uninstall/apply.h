// Carrying out an uninstall plan: asking the application to quit and
// handing the plan to the cleaner with the roots an uninstall may use. The
// command line and the dashboard both go through these, so they quit the
// same way and admit the same items.
#pragma once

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
// for. The outcome is
// ignored and whether the application really quits is not checked. Does
// nothing when nothing runs. Thread-safe.
void RequestQuit(const Plan& plan);

// The extra roots for removing the plan of `app`, in order: the home
// folder's Library, "/Library", and the bundle's own path. The bundle is
// admitted by its own path only, so removing it opens up nothing beside it
// (an app given by path may sit in any folder).
std::vector<std::string> ExtraRoots(const inventory::App& app);

// Cleans the plan's items (the bundle first) with `mode`, applying, with
// ExtraRoots of its application. Never fails as a whole (Clean).
clean::Summary Remove(const Plan& plan, clean::Mode mode);

}  // namespace tarvolk::uninstall
