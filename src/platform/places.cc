/*
 * Works out where caches, logs, developer files, the Trash and the program's own data lie for one
 * user, and which of those locations are protected. LayoutOs picks the macOS or Linux layout, and
 * CurrentPlaces hands the home folder, and on Linux the XDG folders, to MacPlaces or LinuxPlaces,
 * which build the whole Places from these arguments. CurrentPlacesWithVolumes adds the Trash
 * folders found on mounted volumes. The small path functions at the end compute single locations
 * directly, so their rules must stay equal to those in the two builders.
 */
#include "platform/places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/sysavail.h"

namespace tarvolk::platform {

namespace {

// An unset variable and an empty one both give empty text, so callers treat them alike.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG variable's value when absolute (relative values are ignored, as
// the base directory rules say), else home/fallback.
std::string xdgDir(const char* name, const std::string& home, std::string_view fallback) {
  std::string v = envValue(name);
  // Cleaned because relativeTo later cuts this path by the length of the home.
  if (!v.empty() && v[0] == '/') return util::CleanPath(v);
  return util::JoinPath(home, fallback);
}

std::vector<Labeled> below(const std::string& home, const std::vector<Labeled>& rel) {
  std::vector<Labeled> out;
  for (const auto& [label, path] : rel) out.emplace_back(label, util::JoinPath(home, path));
  return out;
}

// `path` relative to `home` when it lies below it (so that the protection
// covers it in every spelling of the home); empty otherwise.
std::string relativeTo(const std::string& home, const std::string& path) {
  // With home "/home/u", the path "/home/u/.cache" is cut after 8 characters to ".cache". The home
  // itself is ruled out first, since a cut one past its end would make substr throw.
  if (path != home && util::UnderRoot(path, home)) return path.substr(home.size() + 1);
  return "";
}

}  // namespace

// The two names are matched exactly, so "macOS" is an error. A caller that wants to report a bad
// value has to call this, because LayoutOs hides it.
Result<Os> LayoutFromEnv() {
  std::string v = envValue("TARVOLK_PLATFORM");
  if (v.empty()) return CurrentOs();
  if (v == "macos") return Os::kMac;
  if (v == "linux") return Os::kLinux;
  return Fail("TARVOLK_PLATFORM must be macos or linux, not " + util::Quote(v));
}

// A value that cannot be used falls back to the system of the build.
Os LayoutOs() { return LayoutFromEnv().value_or(CurrentOs()); }

XdgDirs Xdg(const std::string& home) {
  // The values are given by position: cache, config, data, state. Swapping two would compile and
  // send one kind of file to the other's folder.
  return {xdgDir("XDG_CACHE_HOME", home, ".cache"), xdgDir("XDG_CONFIG_HOME", home, ".config"),
          xdgDir("XDG_DATA_HOME", home, ".local/share"),
          xdgDir("XDG_STATE_HOME", home, ".local/state")};
}

Places MacPlaces(const std::string& home) {
  Places p;
  p.os = Os::kMac;
  p.home = home;
  p.categories.assign(model::ScanCategories.begin(), model::ScanCategories.end());
  p.user_caches = {{util::JoinPath(home, "Library/Caches"), {}, {}}};
  p.system_caches = {{"/Library/Caches", {}, {}}};
  p.user_logs = {{util::JoinPath(home, "Library/Logs"), {}, {}}};
  p.system_logs = {{"/Library/Logs", {}, {}}};
  p.saved_state = {{util::JoinPath(home, "Library/Saved Application State"), {}, {}}};
  p.developer = below(home, {
                                {"Xcode DerivedData", "Library/Developer/Xcode/DerivedData"},
                                {"Xcode Archives", "Library/Developer/Xcode/Archives"},
                                {"iOS DeviceSupport", "Library/Developer/Xcode/iOS DeviceSupport"},
                                {"Simulator caches", "Library/Developer/CoreSimulator/Caches"},
                                {"SwiftPM cache", "Library/Caches/org.swift.swiftpm"},
                                {"Go build cache", "Library/Caches/go-build"},
                                {"npm cache", ".npm/_cacache"},
                                {"pip cache", "Library/Caches/pip"},
                                {"Gradle caches", ".gradle/caches"},
                                {"Maven repository", ".m2/repository"},
                                {"Cargo registry cache", ".cargo/registry/cache"},
                            });
  p.ios_backups =
      below(home, {{"iOS device backups", "Library/Application Support/MobileSync/Backup"}});
  p.mail_junk = below(
      home, {{"Mail downloads", "Library/Containers/com.apple.mail/Data/Library/Mail Downloads"}});
  p.photos_junk = below(
      home,
      {{"Photos library caches", "Library/Containers/com.apple.Photos/Data/Library/Caches"},
       {"Photos thumbnails",
        "Library/Containers/com.apple.Photos/Data/Library/Application Support/Photos Desktop/0"},
       {"mediaanalysisd caches",
        "Library/Containers/com.apple.mediaanalysisd/Data/Library/Caches"}});
  p.trash = util::JoinPath(home, ".Trash");
  p.downloads = util::JoinPath(home, "Downloads");
  p.installer_ext = {".dmg", ".pkg", ".zip",         ".ipa", ".apk",
                     ".exe", ".msi", ".sparseimage", ".iso"};
  // Each home folder named above lies at or below one of these roots, and the system folders below
  // one of the absolute roots that follow. A new location outside them would break that rule.
  for (std::string_view rel :
       {"Library/Caches", "Library/Logs", "Library/Developer", "Library/Application Support",
        "Library/Containers", "Library/Group Containers", "Library/Cookies",
        "Library/Saved Application State", "Library/HTTPStorages", "Library/WebKit",
        "Library/Application Scripts", "Library/Preferences", "Library/LaunchAgents", ".Trash",
        "Downloads", ".npm", ".gradle", ".m2", ".cargo"}) {
    p.roots.push_back(util::JoinPath(home, rel));
  }
  for (const char* abs :
       {"/Library/Caches", "/Library/Logs", "/Library/Application Support", "/Library/Preferences",
        "/Library/LaunchAgents", "/Library/LaunchDaemons"}) {
    p.roots.emplace_back(abs);
  }
  p.tables = model::ProtectedTables::Fixed();
  p.app_data = util::JoinPath(home, "Library/Application Support/tarvolk");
  // macOS keeps settings and data in one folder; ConfigDir relies on the same rule.
  p.config = p.app_data;
  return p;
}

// The XDG folders come in as an argument and the environment is not read here, so equal arguments
// give equal places.
Places LinuxPlaces(const std::string& home, const XdgDirs& xdg) {
  Places p;
  p.os = Os::kLinux;
  p.home = home;
  p.categories = {"user-caches", "system-caches",  "user-logs",     "system-logs",   "developer",
                  "trash",       "downloads-junk", "app-leftovers", "startup-items", "custom"};
  p.xdg = xdg;
  p.flatpak_data = util::JoinPath(home, ".var/app");
  // Developer caches inside the cache folder are listed once, as developer items.
  p.user_caches = {{xdg.cache, {}, {"go-build", "pip", "uv", "yarn", "ccache", "JetBrains"}}};
  // The archives folder lies inside /var/cache/apt but has an entry of its own, because the two
  // carry different file endings.
  p.system_caches = {{"/var/cache/apt/archives", {".deb"}, {}},
                     {"/var/cache/apt", {".bin"}, {}},
                     {"/var/cache/dnf", {}, {}},
                     {"/var/cache/pacman/pkg", {}, {}},
                     {"/var/cache/man", {}, {}},
                     {"/var/cache/fontconfig", {}, {}}};
  p.user_log_trees = {xdg.state};
  p.rotated_logs = {"/var/log"};
  p.log_files = {{"X session errors", util::JoinPath(home, ".xsession-errors")},
                 {"X session errors", util::JoinPath(home, ".xsession-errors.old")}};
  p.developer = {
      {"npm cache", util::JoinPath(home, ".npm/_cacache")},
      {"Yarn cache", util::JoinPath(xdg.cache, "yarn")},
      {"pnpm store", util::JoinPath(xdg.data, "pnpm/store")},
      {"pip cache", util::JoinPath(xdg.cache, "pip")},
      {"uv cache", util::JoinPath(xdg.cache, "uv")},
      {"Go build cache", util::JoinPath(xdg.cache, "go-build")},
      {"Go module download cache", util::JoinPath(home, "go/pkg/mod/cache/download")},
      {"Cargo registry cache", util::JoinPath(home, ".cargo/registry/cache")},
      {"Gradle caches", util::JoinPath(home, ".gradle/caches")},
      {"Maven repository", util::JoinPath(home, ".m2/repository")},
      {"ccache", util::JoinPath(xdg.cache, "ccache")},
      {"ccache", util::JoinPath(home, ".ccache")},
      {"JetBrains caches", util::JoinPath(xdg.cache, "JetBrains")},
      {"VS Code cache", util::JoinPath(xdg.config, "Code/Cache")},
      {"VS Code cached data", util::JoinPath(xdg.config, "Code/CachedData")},
      {"VS Code cached extensions", util::JoinPath(xdg.config, "Code/CachedExtensionVSIXs")},
  };
  // On Linux the Trash follows XDG_DATA_HOME; TrashDir computes the same path.
  p.trash = util::JoinPath(xdg.data, "Trash");
  p.downloads = util::JoinPath(home, "Downloads");
  p.installer_ext = {".deb", ".rpm", ".appimage", ".flatpakref", ".run", ".iso", ".snap"};
  // As on macOS, these cover the locations listed above. Those built from an XDG folder move with
  // it, while .npm, .cargo and the like stay in the home.
  p.roots = {xdg.cache,
             xdg.state,
             xdg.config,
             xdg.data,
             p.flatpak_data,
             util::JoinPath(xdg.config, "Code"),
             util::JoinPath(xdg.data, "pnpm"),
             p.trash,
             p.downloads,
             util::JoinPath(home, ".npm"),
             util::JoinPath(home, ".gradle"),
             util::JoinPath(home, ".m2"),
             util::JoinPath(home, ".cargo"),
             util::JoinPath(home, ".ccache"),
             util::JoinPath(home, "go/pkg/mod"),
             util::JoinPath(home, ".xsession-errors"),
             util::JoinPath(home, ".xsession-errors.old"),
             "/var/cache/apt",
             "/var/cache/dnf",
             "/var/cache/pacman",
             "/var/cache/man",
             "/var/cache/fontconfig",
             "/var/log"};
  // This is a copy, so the additions below do not reach the shared fixed tables.
  p.tables = model::ProtectedTables::FixedLinux();
  // The home's XDG folders and its user folders as wholes, the Trash, and
  // the folders that hold keys and mail.
  for (std::string_view rel : {".cache", ".config", ".local", ".local/share", ".local/state",
                               ".local/bin", ".var", ".var/app", "Desktop", "Documents",
                               "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"}) {
    // These are protected as themselves only: ".cache" cannot be removed as a whole, while what
    // lies in it is left to the other rules.
    p.tables.home_exact.emplace_back(rel);
  }
  for (const auto* dir : {&xdg.cache, &xdg.config, &xdg.data, &xdg.state}) {
    // A folder inside the home is stored relative to it, so that it is protected under each
    // spelling of the home. With home "/home/u", "/home/u/.cache" becomes ".cache", while
    // "/data/cache" lies outside and goes into exact as an absolute path.
    if (std::string rel = relativeTo(home, *dir); !rel.empty()) {
      p.tables.home_exact.push_back(rel);
    } else {
      p.tables.exact.push_back(*dir);
    }
  }
  // The same split for the Trash: the default gives ".local/share/Trash" in home_trash, and one
  // outside the home goes into the absolute list.
  if (std::string rel = relativeTo(home, p.trash); !rel.empty()) {
    p.tables.home_trash.push_back(rel);
  } else {
    p.tables.trash.push_back(p.trash);
  }
  p.app_data = util::JoinPath(xdg.data, "tarvolk");
  p.config = util::JoinPath(xdg.config, "tarvolk");
  return p;
}

namespace {

// A folder that is not a link, at `path`.
bool plainFolder(const std::string& path, struct stat* st) {
  // lstat does not follow a link, so a link to a folder is refused. On success st holds the
  // folder's mode for the caller to test.
  return lstat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

}  // namespace

// Judges by name alone, without looking at the disk. For user id 1000, "/mnt/usb/.Trash-1000" and
// "/mnt/usb/.Trash/1000" match, while "/mnt/usb/.Trash-1001" and "/mnt/usb/.Trash" do not.
bool IsVolumeTrashName(std::string_view path) {
  const std::string uid = std::to_string(getuid());
  const std::string base = util::BaseName(path);
  if (base == ".Trash-" + uid) return true;
  return base == uid && util::BaseName(util::DirName(path)) == ".Trash";
}

namespace {

// A field of /proc/self/mounts with its octal escapes (\040 for a space) undone.
std::string unescapeMountField(std::string_view f) {
  std::string out;
  for (size_t i = 0; i < f.size(); i++) {
    // A first digit of at most 3 keeps the value within one byte. "\040" gives 0*64 + 4*8 + 0 =
    // 32, a space; a backslash with fewer than three characters after it is copied as it stands.
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3') {
      out.push_back(
          static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
      // The loop's own step passes the fourth character of the escape.
      i += 3;
    } else {
      out.push_back(f[i]);
    }
  }
  return out;
}

}  // namespace

// Looks on each mounted volume for this user's Trash in the two forms of the freedesktop.org Trash
// rules: a folder per user inside a shared .Trash, or a .Trash-UID of the user's own. Only folders
// that exist are returned, sorted and without repeats.
std::vector<std::string> VolumeTrashes() {
  std::vector<std::string> out;
  auto text = util::ReadFile("/proc/self/mounts");
  // Where there is no such file, as on macOS, the answer is an empty list.
  if (!text) return out;
  const std::string uid = std::to_string(getuid());
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The line is taken off before any continue below, or a skipped line would be read again
    // without end. A last line without a line break uses up the rest.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    // The mount point is the second field. Spaces within a field are escaped, so it is split first
    // and unescaped after: "/dev/sdb1 /media/My\040Disk ext4" gives "/media/My Disk". Unescaping
    // first would cut the name at its space.
    const std::string top = unescapeMountField(line.substr(a + 1, b - a - 1));
    if (top.empty() || top[0] != '/') continue;
    struct stat st;
    const std::string shared = util::JoinPath(top, ".Trash");
    // A shared .Trash counts only as a real folder with the sticky bit, which keeps users from
    // removing each other's entries. The bit has to be tested before the second plainFolder call,
    // which overwrites st.
    if (plainFolder(shared, &st) && (st.st_mode & S_ISVTX) != 0 &&
        plainFolder(util::JoinPath(shared, uid), &st)) {
      out.push_back(util::JoinPath(shared, uid));
    }
    // Tested even when the shared form was found, since one volume can hold both.
    if (plainFolder(util::JoinPath(top, ".Trash-" + uid), &st)) {
      out.push_back(util::JoinPath(top, ".Trash-" + uid));
    }
  }
  // A mount point can be listed more than once, and unique drops only neighbours, so the list is
  // sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Reads the mount table and looks at each volume on every call, which CurrentPlaces does not do.
Places CurrentPlacesWithVolumes() {
  Places p = CurrentPlaces();
  if (p.os != Os::kLinux) return p;
  for (const auto& t : VolumeTrashes()) {
    // The Trash goes into both lists: as a root it is a place to clean, and in the tables it is
    // known as a Trash, so that the folder itself is kept apart from its contents.
    p.roots.push_back(t);
    p.tables.trash.push_back(t);
  }
  return p;
}

// The environment is read anew on each call, so a changed variable shows in the next result.
Places CurrentPlaces() {
  const std::string home = util::Home();
  if (LayoutOs() == Os::kMac) return MacPlaces(home);
  return LinuxPlaces(home, Xdg(home));
}

// Holds every input that CurrentPlaces builds from: the layout, the home and, on Linux, the four
// XDG folders. Equal keys therefore mean equal places, and a new input to the builders has to be
// added here too. Volume Trashes are not part of it.
std::string PlacesKey() {
  const std::string home = util::Home();
  if (LayoutOs() == Os::kMac) return "mac\n" + home;
  const XdgDirs x = Xdg(home);
  return "linux\n" + home + "\n" + x.cache + "\n" + x.config + "\n" + x.data + "\n" + x.state;
}

std::vector<std::string_view> ScanCategories() {
  if (LayoutOs() == Os::kMac) return {model::ScanCategories.begin(), model::ScanCategories.end()};
  // The category list does not depend on the folders, so placeholder arguments do. The names are
  // string literals, so the views stay valid after the temporary Places is gone.
  return LinuxPlaces("/", {}).categories;
}

bool OffersCategory(std::string_view name) {
  auto cats = ScanCategories();
  return std::find(cats.begin(), cats.end(), name) != cats.end();
}

// Gives the same path as the trash field of CurrentPlaces without building the rest.
std::string TrashDir() {
  const std::string home = util::Home();
  if (LayoutOs() == Os::kMac) return util::JoinPath(home, ".Trash");
  return util::JoinPath(Xdg(home).data, "Trash");
}

// Must agree with app_data in both builders. SysAvailPath depends on it as well, so a change here
// also moves the file that SysAvailOverride reads.
std::string AppDataDir() {
  const std::string home = util::Home();
  if (LayoutOs() == Os::kMac) return util::JoinPath(home, "Library/Application Support/tarvolk");
  return util::JoinPath(Xdg(home).data, "tarvolk");
}

std::string ConfigDir() {
  const std::string home = util::Home();
  if (LayoutOs() == Os::kMac) return AppDataDir();
  return util::JoinPath(Xdg(home).config, "tarvolk");
}

std::string SysAvailPath() { return util::JoinPath(AppDataDir(), "sysavail.json"); }

int64_t SysAvailOverride() {
  // The present time in milliseconds since the Unix epoch, handed over with the path so that the
  // file's figure can be judged against it.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return util::SysAvailFromFile(SysAvailPath(), now);
}

}  // namespace tarvolk::platform
