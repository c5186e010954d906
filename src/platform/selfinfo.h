// What the running process can learn about itself: where its executable is
// and whether it holds the Full Disk Access grant.
#pragma once

#include <string>

namespace tarvolk::platform {

// The absolute path of the running executable (macOS: the path it was
// started by, a relative one joined to the working directory after dropping
// a leading "./"; Linux: /proc/self/exe). "" when it cannot be found.
std::string ExecutablePath();

// False when listing `home`/Library/Mail or then `home`/Library/Safari fails
// with a permission error (EACCES or EPERM): the process lacks Full Disk
// Access. True otherwise (listed, missing, or another failure). Reads only.
bool FullDiskAccess(const std::string& home);

}  // namespace tarvolk::platform
