/*
 * Finds the picture file for an icon name and reads the user's theme name from the GTK or KDE
 * settings. FindIcon reduces the icon to a plain name, then asks inTheme for the best file in each
 * base folder, first for the chosen theme and then for hicolor, and falls back to the pixmap
 * folders. The function better decides between sizes, with SVG files carried as size INT_MAX.
 * Nothing is cached, so each lookup reads the disk again.
 */
#include "inventory/icon_theme.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::inventory {

namespace {

// The value of `key` in the ini text, in the group `group` ("" for any).
std::string iniValue(std::string_view text, std::string_view group, std::string_view key) {
  // Holds the latest header with its brackets, so callers pass "[Settings]", not "Settings". The
  // first matching key ends the search, even when its value is empty.
  std::string current;
  for (const auto& raw : util::Split(text, '\n')) {
    std::string_view line = util::TrimView(raw);
    if (line.starts_with('[')) {
      current = std::string(line);
      continue;
    }
    if (!group.empty() && current != group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || util::TrimView(line.substr(0, eq)) != key) continue;
    return std::string(util::TrimView(line.substr(eq + 1)));
  }
  return "";
}

// The pixel size a theme folder's name stands for ("48x48", "48x48@2",
// "48", "scalable" as INT_MAX); 0 for any other name.
int folderSize(std::string_view name) {
  if (name == "scalable") return INT_MAX;
  // "48x48@2" is cut to "48x48" and then to "48", so a folder for doubled scale counts as its
  // nominal size.
  name = name.substr(0, name.find('@'));
  name = name.substr(0, name.find('x'));
  // Four digits at most keep the sum below 10000, far from overflow and from the INT_MAX that
  // marks an SVG.
  if (name.empty() || name.size() > 4) return 0;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// An empty path means that nothing was found.
struct Found {
  std::string path;
  int size = 0;  // INT_MAX for an SVG
};

// Whether `a` suits a picture of `want` pixels better than `b`.
bool better(const Found& a, const Found& b, int want) {
  // Ranks an exact size first, then SVG, then smaller pictures with the largest leading, then
  // larger ones with the smallest leading. For 48 wanted the order is 48, SVG, 32, 24, 64, 128.
  // Equal candidates give false, so the one found first stays.
  if (b.path.empty()) return true;
  auto rank = [&](const Found& f) {
    if (f.size == want) return 0;
    if (f.size == INT_MAX) return 1;
    return f.size < want ? 2 : 3;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  return ra == 2 ? a.size > b.size : a.size < b.size;
}

// The best file of `name` in one theme folder: its SIZE/apps folders
// (freedesktop layout) and its apps/SIZE folders (Papirus, Breeze).
Found inTheme(const std::string& theme_dir, const std::string& name, int want) {
  Found best;
  auto consider = [&](const std::string& dir, int size) {
    for (const char* ext : {".png", ".svg"}) {
      const std::string p = util::JoinPath(dir, name + ext);
      // An SVG counts as scalable whatever folder holds it, so one in "48x48/apps" still ranks
      // behind a 48-pixel PNG.
      Found f{p, std::string_view(ext) == ".svg" ? INT_MAX : size};
      if (util::IsFile(p) && better(f, best, want)) best = f;
    }
  };
  auto subs = util::ListDir(theme_dir);
  if (!subs) return best;
  for (const auto& s : *subs) {
    // Names that are no size give 0 and are skipped, among them "apps" itself, which is searched
    // separately below.
    if (int size = folderSize(s); size > 0) consider(util::JoinPath(theme_dir, s, "apps"), size);
  }
  const std::string apps = util::JoinPath(theme_dir, "apps");
  if (auto sizes = util::ListDir(apps)) {
    for (const auto& s : *sizes) {
      if (int size = folderSize(s); size > 0) consider(util::JoinPath(apps, s), size);
    }
  }
  return best;
}

}  // namespace

std::string currentIconTheme(const std::string& config_home) {
  for (const char* rel : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
    if (auto text = util::ReadFile(util::JoinPath(config_home, rel))) {
      // An empty value counts as unset, so the search goes on to the next file.
      if (auto v = iniValue(*text, "[Settings]", "gtk-icon-theme-name"); !v.empty()) return v;
    }
  }
  if (auto text = util::ReadFile(util::JoinPath(config_home, "kdeglobals"))) {
    return iniValue(*text, "[Icons]", "Theme");
  }
  return "";
}

// Goes by the file name alone, in any letter case. FindIcon uses the empty result to turn down
// absolute paths of other types.
std::string iconMediaType(const std::string& path) {
  const std::string lower = util::Lower(path);
  if (lower.ends_with(".png")) return "image/png";
  if (lower.ends_with(".svg")) return "image/svg+xml";
  return "";
}

std::string FindIcon(const std::string& icon, const IconPlaces& places, int want) {
  if (icon.empty()) return "";
  if (icon[0] == '/') return !iconMediaType(icon).empty() && util::IsFile(icon) ? icon : "";
  // A name must stay a name: no folder parts.
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return "";
  std::string name = icon;
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    // Cuts known picture extensions only, so the dots of "org.gnome.Files" survive and "foo.xpm"
    // is looked up as "foo".
    if (util::EndsWith(util::Lower(name), ext)) name.resize(name.size() - ext.size());
  }
  std::vector<std::string> themes;
  // The theme name becomes part of a path, so one with a slash is ignored. Leaving hicolor out
  // here avoids searching it twice.
  if (!places.theme.empty() && places.theme.find('/') == std::string::npos &&
      places.theme != "hicolor") {
    themes.push_back(places.theme);
  }
  themes.emplace_back("hicolor");
  for (const auto& theme : themes) {
    // Compared across all bases, so a better size in a later base wins and a tie stays with the
    // earlier one.
    Found best;
    for (const auto& base : places.bases) {
      Found f = inTheme(util::JoinPath(base, theme), name, want);
      if (!f.path.empty() && better(f, best, want)) best = f;
    }
    // The theme counts for more than the size: a poor fit in the chosen theme beats an exact one
    // in hicolor.
    if (!best.path.empty()) return best.path;
  }
  // Pixmap folders carry no size, so the first existing file wins, with PNG before SVG inside a
  // folder.
  for (const auto& dir : places.pixmaps) {
    for (const char* ext : {".png", ".svg"}) {
      const std::string p = util::JoinPath(dir, name + ext);
      if (util::IsFile(p)) return p;
    }
  }
  return "";
}

}  // namespace tarvolk::inventory
