// Application icons of a Linux desktop: the file of an Icon key, found
// through the icon themes (the current one, then hicolor) in the icons
// folders of the XDG data folders and ~/.icons, then /usr/share/pixmaps.
// Only PNG and SVG files are ever answered: the dashboard serves them as
// they are. Reads the disk; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarvolk::inventory {

// Where icons are looked up, in order of preference.
struct IconPlaces {
  std::vector<std::string> bases;    // folders holding themes ("~/.icons", "DATA/icons"...)
  std::vector<std::string> pixmaps;  // folders of loose icons ("/usr/share/pixmaps")
  std::string theme;                 // the desktop's icon theme; empty when unknown
};

// The icon theme the desktop uses, from the GTK settings
// (CONFIG/gtk-4.0/settings.ini, CONFIG/gtk-3.0/settings.ini:
// gtk-icon-theme-name) or KDE's (CONFIG/kdeglobals, [Icons] Theme); empty
// when none names one. Reads the disk.
std::string currentIconTheme(const std::string& config_home);

// The file of the icon `icon` (an Icon value) for a picture of `want`
// pixels: an absolute path to a PNG or SVG file as it is; otherwise, the
// name (a ".png"/".svg"/".xpm" ending dropped) looked up in the current
// theme, then "hicolor", in each base in order, then in the pixmap
// folders. Within a theme, a PNG of exactly `want` pixels is taken first,
// then a scalable SVG, then the largest PNG below `want`, then the
// smallest above it. Empty when there is none. Reads the disk.
std::string FindIcon(const std::string& icon, const IconPlaces& places, int want = 64);

// The media type of an icon file by its ending: "image/png",
// "image/svg+xml", or empty for any other file. Pure.
std::string iconMediaType(const std::string& path);

}  // namespace tarvolk::inventory
