/*
 * Turns desktop entries into application records in two stages. linuxAppEntries picks the entries
 * to show, finds their programs and has classify settle source, identifier and location;
 * describeLinuxApps then adds package, version, size, last use and icon version. The order
 * matters, because measure branches on the source that classify chose and looks up the package
 * found just before it. The folders come from one LinuxRoots, while bare program names are
 * searched on PATH. LinuxIconFile stands apart: it goes from a desktop file's path straight to its
 * icon, without building the list.
 */
#include "inventory/linux_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "inventory/packages.h"
#include "platform/places.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/pool.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::inventory {

namespace {

// The size of the file at `path` (links followed); 0 when there is none.
int64_t fileSize(const std::string& path) {
  struct stat st;
  // Folders and devices answer 0 as well; measure takes 0 as "unknown" and tries another figure
  // where it has one.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool below(const std::string& path, const std::string& root) {
  // An empty root holds nothing, so a folder left unset in LinuxRoots never claims a file.
  return !root.empty() && util::UnderRoot(util::CleanPath(path), util::CleanPath(root));
}

std::string exportsDir(const std::string& installation) {
  // Shared by linuxApplicationDirs, which lists the folder, and classify, which recognizes files
  // from it: both must build the same path.
  return util::JoinPath(installation, "exports/share/applications");
}

// The snap's current revision's folder name ("123"), or "".
std::string snapRevision(const std::string& snap_dir) {
  char buf[PATH_MAX];
  const std::string current = util::JoinPath(snap_dir, "current");
  ssize_t n = readlink(current.c_str(), buf, sizeof buf - 1);
  // readlink adds no ending zero, so the text is cut by the length it returned; a failure (-1)
  // means no revision. Only the last part counts: a target "/snap/app/123" and a plain "123" both
  // give "123".
  if (n <= 0) return "";
  return util::BaseName(std::string(buf, static_cast<size_t>(n)));
}

// What the source decides: the source, identifier and location.
void classify(LinuxApp& a, const LinuxRoots& roots) {
  const DesktopEntry& e = a.entry;
  const std::string& file = a.sourceFile();
  App& app = a.app;
  // The tests run from the most specific folder to the catch-all at the end. They look at
  // sourceFile(), so a user's copy of a system entry is classed by the entry it hides.
  for (const auto* inst : {&roots.flatpak_user, &roots.flatpak_system}) {
    if (!below(file, exportsDir(*inst))) continue;
    app.Source = kSourceFlatpak;
    app.BundleID = e.FlatpakId.empty() ? e.Id : e.FlatpakId;
    a.location = util::JoinPath(*inst, "app", app.BundleID);
    a.user_install = inst == &roots.flatpak_user;
    return;
  }
  if (below(file, util::JoinPath(roots.snapd, "desktop/applications"))) {
    app.Source = kSourceSnap;
    // Without a recorded snap name, the part of the Id before "_" is used: "tool_editor" gives
    // "tool". An Id with no "_" is kept whole, since substr then runs to the end.
    app.BundleID = e.SnapName.empty() ? e.Id.substr(0, e.Id.find('_')) : e.SnapName;
    a.location = util::JoinPath(roots.snap, app.BundleID);
    return;
  }
  app.BundleID = e.Id;
  if (below(file, util::JoinPath(roots.xdg.data, "applications"))) {
    if (util::EndsWith(util::Lower(a.program), ".appimage")) {
      app.Source = kSourceAppImage;
      a.location = a.program;
    } else {
      app.Source = kSourceUser;
    }
    return;
  }
  // Whatever no folder above claimed counts as a package, even when dpkg turns out to own no such
  // file; its version then stays empty.
  app.Source = kSourcePackage;
}

// Version and size, by source.
void measure(LinuxApp& a, const LinuxRoots& roots, const std::map<std::string, DpkgPackage>& pkgs) {
  App& app = a.app;
  if (app.Source == kSourceFlatpak) {
    app.Version = flatpakVersion(a.location, app.BundleID);
    app.Size = util::DirSize(a.location).bytes;
  } else if (app.Source == kSourceSnap) {
    if (auto y = util::ReadFile(util::JoinPath(a.location, "current/meta/snap.yaml"))) {
      app.Version = snapYamlVersion(*y);
    }
    // The snap file is looked up by name and revision: name "tool" at revision "123" is
    // "tool_123.snap". Only when that file gives no size is the revision's folder added up, which
    // means walking it.
    const std::string rev = snapRevision(a.location);
    app.Size =
        rev.empty()
            ? 0
            : fileSize(util::JoinPath(roots.snapd, "snaps", app.BundleID + "_" + rev + ".snap"));
    if (app.Size == 0 && !rev.empty())
      app.Size = util::DirSize(util::JoinPath(a.location, rev)).bytes;
  } else if (app.Source == kSourceAppImage) {
    app.Version = a.entry.AppImageVersion;
    app.Size = fileSize(a.location);
  } else if (auto it = pkgs.find(a.package); it != pkgs.end()) {
    app.Version = it->second.Version;
    // dpkg counts in KiB: 2048 becomes 2,097,152 bytes.
    app.Size = it->second.InstalledKiB * 1024;
  }
  // Package, AppImage and user entries without a size fall back to the program file itself.
  // Flatpaks and Snaps are left at 0, since their entries usually start a shared launcher whose
  // size says nothing about the application.
  if (app.Size == 0 && app.Source != kSourceFlatpak && app.Source != kSourceSnap) {
    app.Size = fileSize(a.program);
  }
}

// The last use recorded for the entry's program, by the names the desktop
// may have recorded it under.
std::string lastUse(const LinuxApp& a, const std::map<std::string, int64_t>& used) {
  // -1 stands for "never seen", which keeps a recorded time of 0 valid. When several names match,
  // the latest time wins.
  int64_t when = -1;
  for (const std::string& who :
       {ExecProgram(a.entry.Exec), util::BaseName(a.program), a.entry.Id, a.app.BundleID}) {
    if (who.empty()) continue;
    if (auto it = used.find(who); it != used.end()) when = std::max(when, it->second);
  }
  return when < 0 ? "" : util::LocalDate(when);
}

}  // namespace

// TryExec is preferred to Exec when both are set. A relative path such as "bin/tool" gives an
// empty result, as there is no folder to resolve it against; only a bare name is searched on PATH.
std::string programOf(const DesktopEntry& e) {
  std::string prog = ExecPath(e.TryExec.empty() ? e.Exec : e.TryExec);
  if (prog.empty() || prog[0] == '/') return prog;
  if (prog.find('/') != std::string::npos) return "";
  return util::FindProgram(prog).value_or("");
}

LinuxRoots DefaultLinuxRoots() { return LinuxRootsFor(util::Home(), platform::Xdg(util::Home())); }

LinuxRoots LinuxRootsFor(const std::string& home, const platform::XdgDirs& xdg) {
  LinuxRoots r;
  r.home = home;
  r.xdg = xdg;
  const char* env = std::getenv("XDG_DATA_DIRS");
  // A variable that is set but empty counts as unset. Relative folders in the list are dropped
  // below, as the XDG rules ask.
  std::string dirs = env != nullptr && *env != '\0' ? env : "/usr/local/share:/usr/share";
  for (const auto& d : util::Split(dirs, ':')) {
    if (!d.empty() && d[0] == '/') r.data_dirs.push_back(util::CleanPath(d));
  }
  r.flatpak_user = util::JoinPath(r.xdg.data, "flatpak");
  return r;
}

// The user's folder must stay first: linuxAppEntries takes element 0 for it and the others for
// places a copy may hide. Repeated paths keep their first position, so the two user Flatpak
// folders become one entry when they are the same text.
std::vector<std::string> linuxApplicationDirs(const LinuxRoots& roots) {
  std::vector<std::string> out;
  auto add = [&](const std::string& d) {
    if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  };
  add(util::JoinPath(roots.xdg.data, "applications"));
  for (const auto& d : roots.data_dirs) add(util::JoinPath(d, "applications"));
  add(exportsDir(roots.flatpak_user));
  // Where Flatpak keeps the user's installation when XDG_DATA_HOME was set
  // after it was made: its applications are installed all the same.
  add(exportsDir(util::JoinPath(roots.home, ".local/share/flatpak")));
  add(exportsDir(roots.flatpak_system));
  add(util::JoinPath(roots.snapd, "desktop/applications"));
  return out;
}

// FindIcon searches the bases in the order they are pushed here. The theme name is read from disk
// on each call, so callers with many icons should build this once.
IconPlaces linuxIconPlaces(const LinuxRoots& roots) {
  IconPlaces p;
  p.bases.push_back(util::JoinPath(roots.home, ".icons"));
  p.bases.push_back(util::JoinPath(roots.xdg.data, "icons"));
  for (const auto& d : roots.data_dirs) p.bases.push_back(util::JoinPath(d, "icons"));
  p.bases.push_back(util::JoinPath(roots.flatpak_user, "exports/share/icons"));
  p.bases.push_back(util::JoinPath(roots.flatpak_system, "exports/share/icons"));
  p.pixmaps.push_back(roots.pixmaps);
  p.theme = currentIconTheme(roots.xdg.config);
  return p;
}

std::vector<DesktopEntry> linuxDesktopEntries(const LinuxRoots& roots) {
  return InstalledDesktopEntries(linuxApplicationDirs(roots));
}

std::vector<LinuxApp> linuxAppEntries(const LinuxRoots& roots, std::string_view lang) {
  return linuxAppEntries(linuxDesktopEntries(roots), roots, lang);
}

std::vector<LinuxApp> linuxAppEntries(std::vector<DesktopEntry> entries, const LinuxRoots& roots,
                                      std::string_view lang) {
  std::vector<LinuxApp> apps;
  const std::vector<std::string> dirs = linuxApplicationDirs(roots);
  for (auto& e : entries) {
    if (e.NoDisplay || e.Type != "Application") continue;
    LinuxApp a;
    // The entry is moved out of the list here, so everything after this line reads a.entry and no
    // longer e.
    a.entry = std::move(e);
    a.program = programOf(a.entry);
    a.app.Name = LocalName(a.entry, lang);
    if (a.app.Name.empty()) a.app.Name = a.entry.Id;
    a.app.Path = a.entry.File;
    // A copy the user made of a system entry (to change it) is still the
    // system's application.
    if (below(a.entry.File, dirs[0])) {
      // The search starts behind the user's folder and stops at the first match. With
      // "tool.desktop" in both the user's and a system folder, Path stays the user's file while
      // the system one decides the source.
      for (size_t i = 1; i < dirs.size() && a.shadows.empty(); i++) {
        const std::string same = util::JoinPath(dirs[i], util::BaseName(a.entry.File));
        if (util::Exists(same)) a.shadows = same;
      }
    }
    // Has to come after program and shadows are set, as classify reads both.
    classify(a, roots);
    apps.push_back(std::move(a));
  }
  return apps;
}

void describeLinuxApps(std::vector<LinuxApp>& apps, const LinuxRoots& roots) {
  // Files and then package names are gathered into sets first, so dpkg's lists and its status file
  // are each gone through once for all applications.
  std::set<std::string> files;
  for (const auto& a : apps) {
    if (a.app.Source == kSourcePackage) files.insert(a.sourceFile());
  }
  const auto owners = dpkgOwners(roots.dpkg, files);
  std::set<std::string> names;
  for (auto& a : apps) {
    if (auto it = owners.find(a.sourceFile()); it != owners.end()) {
      a.package = it->second;
      names.insert(a.package);
    }
  }
  const auto pkgs = dpkgPackages(roots.dpkg, names);
  std::map<std::string, int64_t> used;
  if (auto xbel = util::ReadFile(util::JoinPath(roots.xdg.data, "recently-used.xbel"))) {
    used = recentlyUsed(*xbel);
  }
  const IconPlaces icons = linuxIconPlaces(roots);
  // Each task writes only to its own element and the maps and icon places are just read, so no
  // lock is needed. The vector must not grow or shrink meanwhile.
  util::ParallelFor(apps.size(), [&](size_t i) {
    LinuxApp& a = apps[i];
    measure(a, roots, pkgs);
    a.app.LastUsed = lastUse(a, used);
    // The icon's version: the entry's time, while it has an icon at all.
    if (auto mt = util::ModTime(a.entry.File); mt && !FindIcon(a.entry.Icon, icons).empty()) {
      a.app.IconV = *mt;
    }
  });
}

std::vector<LinuxApp> LinuxApplications(const LinuxRoots& roots, std::string_view lang) {
  std::vector<LinuxApp> apps = linuxAppEntries(roots, lang);
  describeLinuxApps(apps, roots);
  // Stable, so names that differ only in case keep the order of their entries.
  std::stable_sort(apps.begin(), apps.end(), [](const LinuxApp& a, const LinuxApp& b) {
    return util::Lower(a.app.Name) < util::Lower(b.app.Name);
  });
  return apps;
}

// Callers get only the App part; package, location and the desktop entry are dropped. On the Mac
// both parameters go unused.
std::vector<App> InstalledApplications(std::string_view lang,
                                       const std::optional<LinuxRoots>& roots) {
  if (platform::LayoutOs() == platform::Os::kMac) return InstalledApps();
  std::vector<App> out;
  for (auto& a : LinuxApplications(roots.value_or(DefaultLinuxRoots()), lang)) {
    out.push_back(std::move(a.app));
  }
  return out;
}

std::string LinuxIconFile(const std::string& desktop_file, const LinuxRoots& roots, int want) {
  if (desktop_file.empty() || desktop_file[0] != '/') return "";
  // The path is cleaned before its folder is compared and the same cleaned path is read, so the
  // check and the read concern one file.
  const std::string clean = util::CleanPath(desktop_file);
  if (!clean.ends_with(".desktop")) return "";
  const std::string parent = util::DirName(clean);
  bool known = false;
  for (const auto& d : linuxApplicationDirs(roots)) {
    const std::string dir = util::CleanPath(d);
    // The second test admits one folder level: "/usr/share/applications/sub/a.desktop" passes,
    // anything deeper does not.
    known = known || parent == dir || util::DirName(parent) == dir;
  }
  if (!known) return "";
  util::ReadLimits limits;
  limits.max_bytes = 256 * 1024;
  auto text = util::ReadFile(clean, limits);
  if (!text) return "";
  return FindIcon(ParseDesktopEntry(*text, "").Icon, linuxIconPlaces(roots), want);
}

}  // namespace tarvolk::inventory
