// A Linux desktop's installed applications, laid out in a LinuxDesktop home
// and a temporary system root: a system package (with its dpkg records and
// hicolor icons of several sizes), a Flatpak of the user's installation
// (exported entry, metainfo, scalable icon), a Snap, an AppImage, the
// user's own entry, and entries a menu does not show (NoDisplay, Hidden,
// Type=Link). XDG_DATA_DIRS points into the system root for the object's
// lifetime.
#pragma once

#include <string>

#include "inventory/linux_apps.h"
#include "support/support.h"

namespace tarvolk::testing {

class DesktopApps {
 public:
  explicit DesktopApps(const LinuxDesktop& desktop);

  // The roots of the layout: the home's XDG folders, the system root's
  // folders for everything else.
  inventory::LinuxRoots roots() const;
  // The system root joined with `rel`.
  std::string sys(const std::string& rel) const { return sys_ / rel; }

  // Desktop files and what belongs to the applications.
  std::string textpad, viewer, gimp, hello, zapper, zapper_image, mytool, mytool_program;

 private:
  TempDir sys_;
  ScopedEnv data_dirs_;
};

}  // namespace tarvolk::testing
