// Carrying out an uninstall plan: asking the application to quit and
// handing the plan to the cleaner with the roots an uninstall may use. The
// command line and the dashboard both go through these, so they quit the
// same way and admit the same items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clean/executor.h"
#include "inventory/apps.h"
#include "uninstall/plan.h"

namespace tarvolk::uninstall {

// The AppleScript that asks the application with this bundle identifier to
// quit: "quit app id " and the identifier as an AppleScript string literal.
// Pure.
std::string QuitScript(std::string_view bundle_id);

// Runs `osascript -e QuitScript(bundle_id)` and waits for it to return; the
// outcome is ignored and whether the application really quits is not
// checked. Does nothing for an empty identifier. Thread-safe.
void RequestQuit(const std::string& bundle_id);

// The extra roots for removing the plan of `app`, in order: the home
// folder's Library, "/Library", and the bundle's own path. The bundle is
// admitted by its own path only, so removing it opens up nothing beside it
// (an app given by path may sit in any folder).
std::vector<std::string> ExtraRoots(const inventory::App& app);

// Cleans the plan's items (the bundle first) with `mode`, applying, with
// ExtraRoots of its application. Never fails as a whole (Clean).
clean::Summary Remove(const Plan& plan, clean::Mode mode);

}  // namespace tarvolk::uninstall
