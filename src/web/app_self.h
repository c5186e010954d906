// The dashboard's own application: which bundle it runs from and the
// script that removes that bundle once the application has quit.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace tarvolk::web {

// The bundle an executable path belongs to: the text before the first
// ".app/Contents/" found after the first character, plus ".app"; else the
// path itself ("" stays "").
std::string bundleOf(std::string_view exe);

// bundleOf the running executable's path; "" when that cannot be found.
std::string appBundlePath();

// The self-uninstall script for `bundle` and the preferences folder
// `prefsDir`, both quoted for the shell.
std::string uninstallScript(const std::string& bundle, const std::string& prefsDir);

// Writes `text` to `path` as a new file of mode 0700. A file already there
// is removed first only when it is a regular file of this user (a leftover
// of an earlier run); anything else at that name (a link, a folder, another
// user's file) is left alone and the create fails, so a planted link can
// never redirect the write. Fails with the system's message.
Result<void> writeUninstallScript(const std::string& path, const std::string& text);

}  // namespace tarvolk::web
