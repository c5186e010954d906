/*
 * Works out what removing one Linux application involves, without removing anything. FindLinux
 * reads the desktop entries, picks the application and fills a Plan in steps: its own files and
 * icons, the package tool's command, folders in the XDG directories that match its keys, Flatpak
 * data, autostart entries and running processes. Files that another entry or installation still
 * uses are left out, or listed in Kept with a reason. The helpers append to the same Plan, so the
 * order of the calls is the order of its items. Interpreters are excluded throughout, because
 * python3 or java identifies no single application.
 */
#include "uninstall/linux_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "inventory/desktop_entries.h"
#include "platform/places.h"
#include "platform/system.h"
#include "scan/leftovers.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::uninstall {

namespace {

using inventory::LinuxApp;

Error linuxNotFound(const std::string& app) { return Error{"app not found: " + app}; }

// Programs that run other programs' code: their names say nothing about
// whose files are whose.
constexpr std::string_view kInterpreters[] = {
    "bash",    "dotnet",  "electron", "java", "mono", "node",   "perl",     "php", "python",
    "python2", "python3", "ruby",     "sh",   "wine", "wine64", "xdg-open", "zsh"};

bool isInterpreter(std::string_view program) {
  // The whole string has to match, in any letter case: "Python3" does, "/usr/bin/python3" doesn't.
  // Callers that hold a program's path therefore pass its BaseName.
  const std::string l = util::Lower(program);
  return std::find(std::begin(kInterpreters), std::end(kInterpreters), l) !=
         std::end(kInterpreters);
}

// Tries three rules, from strict to loose: the desktop file's path, then an exact name, identifier
// or AppImage path, then a part of the name or identifier. Each rule goes through every
// application before the next one starts, so "code" finds an application called Code even when
// Codecs is listed earlier. The result points into `apps`, which must outlive it.
const LinuxApp* pick(const std::vector<LinuxApp>& apps, const std::string& app) {
  if (util::EndsWith(app, ".desktop")) {
    const std::string abs = AbsoluteAsFound(app);
    for (const auto& a : apps) {
      if (util::CleanPath(a.entry.File) == abs) return &a;
    }
  }
  const std::string want = util::Lower(app);
  // Without a slash the argument can't be meant as a path, and the empty string turns the AppImage
  // comparison off.
  const std::string path = app.find('/') != std::string::npos ? AbsoluteAsFound(app) : "";
  for (const auto& a : apps) {
    if (util::Lower(a.app.Name) == want || util::Lower(a.app.BundleID) == want ||
        util::Lower(a.entry.Id) == want || util::Lower(a.entry.Name) == want ||
        (!path.empty() && a.app.Source == inventory::kSourceAppImage &&
         util::CleanPath(a.location) == path)) {
      return &a;
    }
  }
  for (const auto& a : apps) {
    if (util::Lower(a.app.Name).find(want) != std::string::npos ||
        util::Lower(a.app.BundleID).find(want) != std::string::npos) {
      return &a;
    }
  }
  return nullptr;
}

void addDistinct(std::vector<std::string>& list, const std::string& v) {
  if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// The application's keys: its identifier and name, then what marks its
// desktop entry's files (scan::desktopEntryKeys), an interpreter's name
// left out.
inventory::BundleKeys appKeys(const LinuxApp& a) {
  inventory::BundleKeys keys = inventory::MakeKeys(a.app.BundleID, a.entry.Name);
  inventory::DesktopEntry e = a.entry;
  // Works on a copy of the entry. For an entry that runs "python3 /opt/a.py", both fields are
  // cleared so that python3 can't become a key and claim the files of other Python programs.
  if (isInterpreter(inventory::ExecProgram(e.TryExec.empty() ? e.Exec : e.TryExec))) {
    e.Exec.clear();
    e.TryExec.clear();
  }
  for (const auto& k : scan::desktopEntryKeys(e)) {
    for (const auto& v : k.Keys) addDistinct(keys.Keys, v);
    for (const auto& v : k.Norms) addDistinct(keys.Norms, v);
  }
  return keys;
}

model::Item planItem(const std::string& path, std::string_view category, std::string detail) {
  model::Item it;
  it.Path = path;
  auto size = util::DirSize(path);
  it.Size = size.bytes;
  it.Files = size.files;
  it.Category = std::string(category);
  it.Detail = std::move(detail);
  it.Confidence = std::string(model::kHigh);
  return it;
}

// The folder's path below the home (".config"), else the folder.
std::string homeLabel(const std::string& home, const std::string& dir) {
  // For home /home/u and folder /home/u/.config this cuts 8 characters and gives ".config". The
  // home itself is excluded because its substr would start past the end and throw.
  if (util::UnderRoot(dir, home) && dir != home) return dir.substr(home.size() + 1);
  return dir;
}

bool regularFile(const std::string& path) {
  // lstat doesn't follow links, so a symbolic link is not a regular file here, and planApp doesn't
  // plan a program that is reached through one.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The application itself, when the plan removes it: an AppImage with its
// desktop file, or the user's own entry with its program in the home.
void planApp(Plan& plan, const LinuxApp& a, const std::vector<inventory::DesktopEntry>& entries,
             const std::string& home) {
  const std::string& src = a.app.Source;
  if (src != inventory::kSourceAppImage && src != inventory::kSourceUser) return;
  std::vector<std::string> files;
  if (src == inventory::kSourceAppImage) files.push_back(a.location);
  if (src == inventory::kSourceUser && regularFile(a.program) &&
      !isInterpreter(util::BaseName(a.program))) {
    files.push_back(a.program);
  }
  for (const auto& f : files) {
    const std::string what = src == inventory::kSourceAppImage ? "AppImage" : "program";
    // Checked on the cleaned path, so ".." components can't make an outside file look as if it
    // were in the home folder.
    if (!util::UnderRoot(util::CleanPath(f), home)) {
      plan.Kept.push_back({f, what, "outside the home folder: not removed"});
      continue;
    }
    const inventory::DesktopEntry* other = nullptr;
    // Looks for another desktop entry that starts the same file. Removing the file would break
    // that entry, so the file goes into Kept with the entry's name, or its Id when it has no name.
    for (const auto& e : entries) {
      if (e.File != a.entry.File && inventory::programOf(e) == f) other = &e;
    }
    if (other != nullptr) {
      plan.Kept.push_back(
          {f, what, "also started by " + (other->Name.empty() ? other->Id : other->Name)});
      continue;
    }
    plan.Items.push_back(planItem(f, "uninstall-app", what));
  }
  // Runs even when the program itself was kept above: the entry goes, the shared or outside file
  // stays.
  plan.Items.push_back(planItem(a.entry.File, "uninstall-app", "desktop entry"));
}

// The icons that integrating an AppImage or the user's own entry put into
// the user's hicolor theme under the entry's Icon name, unless another
// entry shows the same icon.
void planIcons(Plan& plan, const LinuxApp& a, const std::vector<inventory::DesktopEntry>& entries,
               const std::string& data_home) {
  const std::string& src = a.app.Source;
  const std::string& icon = a.entry.Icon;
  // The icon name becomes part of a path below, so a name with a slash could lead out of the
  // theme's apps folders. An Icon given as a full path is left alone for the same reason.
  if ((src != inventory::kSourceAppImage && src != inventory::kSourceUser) || icon.empty() ||
      icon.find('/') != std::string::npos || icon == "." || icon == "..") {
    return;
  }
  for (const auto& e : entries) {
    if (e.File != a.entry.File && e.Icon == icon) return;
  }
  const std::string theme = util::JoinPath(data_home, "icons/hicolor");
  auto sizes = util::ListDir(theme);
  if (!sizes) return;
  for (const auto& size : *sizes) {
    for (const char* ext : {".png", ".svg"}) {
      // Size folder 48x48 and icon foo give 48x48/apps/foo.png and 48x48/apps/foo.svg. The lstat
      // below accepts links as well as files, but no folders.
      const std::string rel = size + "/apps/" + icon + ext;
      const std::string path = util::JoinPath(theme, rel);
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        plan.Items.push_back(planItem(path, "uninstall-leftover", "icons/hicolor/" + rel));
      }
    }
  }
}

// True when the autostart entry `e` starts the application.
bool startsIt(const inventory::DesktopEntry& e, const LinuxApp& a) {
  // Three signs, each enough: the same entry Id, the same program in Exec, or the same resolved
  // program path. The last two don't count for interpreters, or one python3 application would
  // claim the autostart entries of all the others.
  if (e.Id == a.entry.Id) return true;
  const std::string prog = inventory::ExecProgram(e.Exec);
  if (!prog.empty() && prog == inventory::ExecProgram(a.entry.Exec) && !isInterpreter(prog)) {
    return true;
  }
  const std::string path = inventory::programOf(e);
  return !path.empty() && path == a.program && !isInterpreter(util::BaseName(path));
}

void planAutostart(Plan& plan, const LinuxApp& a, const std::string& config) {
  const std::string dir = util::JoinPath(config, "autostart");
  auto names = util::ListDir(dir);
  if (!names) return;
  for (const auto& n : *names) {
    if (!n.ends_with(".desktop")) continue;
    const std::string path = util::JoinPath(dir, n);
    util::ReadLimits limits;
    limits.max_bytes = 256 * 1024;
    auto text = util::ReadFile(path, limits);
    if (!text) continue;
    // The 8 is the length of ".desktop", so foo.desktop is parsed under the Id "foo", the form
    // that startsIt compares.
    if (startsIt(inventory::ParseDesktopEntry(*text, n.substr(0, n.size() - 8)), a)) {
      plan.Items.push_back(planItem(path, "uninstall-leftover", "autostart/" + n));
    }
  }
}

// The Flatpak's own data folder, named by its exact id; kept while the
// other installation holds the same application.
void planFlatpakData(Plan& plan, const LinuxApp& a, const inventory::LinuxRoots& roots,
                     const std::string& var_app) {
  const std::string dir = util::JoinPath(var_app, a.app.BundleID);
  if (!util::Exists(dir)) return;
  // Looks in the installation this application did not come from: the system one for a user
  // install, and the other way round. Both use the same data folder, so it stays while the second
  // copy exists.
  const std::string& other = a.user_install ? roots.flatpak_system : roots.flatpak_user;
  if (util::Exists(util::JoinPath(other, "app", a.app.BundleID))) {
    plan.Kept.push_back({dir, ".var/app/" + a.app.BundleID,
                         "also belongs to the same application installed " +
                             std::string(a.user_install ? "for every user" : "for this user")});
    return;
  }
  plan.Items.push_back(planItem(dir, "uninstall-leftover", ".var/app/" + a.app.BundleID));
}

// The command that removes the application by its own tool, and whether
// the removal runs it.
void planCommand(Plan& plan, const LinuxApp& a) {
  const std::string& src = a.app.Source;
  if (src == inventory::kSourceFlatpak) {
    // The user has confirmed by then, and flatpak's own question could not
    // be answered: tools run with no input, which flatpak takes for "no".
    plan.Command =
        a.user_install
            ? std::vector<std::string>{"flatpak", "uninstall", "--user", "-y", a.app.BundleID}
            : std::vector<std::string>{"flatpak", "uninstall", a.app.BundleID};
    // For a system-wide install the command is part of the plan, but RemoveApp won't run it.
    plan.RunsCommand = a.user_install;
  } else if (src == inventory::kSourceSnap) {
    plan.Command = {"snap", "remove", a.app.BundleID};
    plan.RunsCommand = true;
  } else if (src == inventory::kSourcePackage) {
    std::string db = "dpkg";
    std::string pkg = a.package;
    // "dpkg" stands unless queryOwner finds an owner and overwrites it. With no owner found,
    // Command stays empty.
    if (pkg.empty()) pkg = queryOwner(a.sourceFile(), &db);
    if (!pkg.empty()) plan.Command = packageCommand(pkg, db);
  }
}

std::vector<std::string> runningLinux(const LinuxApp& a) {
  std::vector<std::string> out;
  const std::string pattern = linuxRunningPattern(a);
  if (pattern.empty()) return out;
  // This program's own command line may contain the searched name and match as well. The space
  // after the number matters: "12 " drops process 12 but not process 123.
  const std::string self = std::to_string(getpid()) + " ";
  for (auto& line : platform::RunningPIDs(pattern)) {
    if (!util::StartsWith(line, self)) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::string CommandText(const std::vector<std::string>& command) {
  std::string out;
  for (const auto& w : command) out += (out.empty() ? "" : " ") + util::shWord(w);
  return out;
}

std::vector<std::string> packageCommand(const std::string& package, std::string_view owner_db) {
  struct Manager {
    std::string_view db, tool;
    std::vector<std::string> args;
  };
  const Manager managers[] = {
      {"dpkg", "apt", {"remove"}}, {"rpm", "dnf", {"remove"}}, {"pacman", "pacman", {"-R"}}};
  const Manager* use = nullptr;
  // The first loop wants the tool that goes with the database owning the package, the second
  // settles for the first tool installed. Owner "rpm" with dnf present gives "sudo dnf remove
  // PACKAGE"; if dnf is absent and apt is present, apt is used. With none of the three installed
  // the command is empty.
  for (const auto& m : managers) {
    if (m.db == owner_db && util::FindProgram(std::string(m.tool))) use = &m;
  }
  for (const auto& m : managers) {
    if (use == nullptr && util::FindProgram(std::string(m.tool))) use = &m;
  }
  if (use == nullptr) return {};
  std::vector<std::string> cmd{"sudo", std::string(use->tool)};
  for (const auto& a : use->args) cmd.push_back(a);
  cmd.push_back(package);
  return cmd;
}

// Asks rpm first, then pacman, each only when installed. `db` is written on success alone, so the
// caller's preset survives when nobody owns the file.
std::string queryOwner(const std::string& file, std::string* db) {
  if (util::FindProgram("rpm")) {
    auto r = util::Exec("rpm", {"-qf", "--queryformat", "%{NAME}", file}, util::QueryOptions());
    // A package name holds no space, so output with one is a message and not an owner.
    if (r.ok() && !r.output.empty() && r.output.find(' ') == std::string::npos) {
      *db = "rpm";
      return r.output;
    }
  }
  if (util::FindProgram("pacman")) {
    auto r = util::Exec("pacman", {"-Qqo", file}, util::QueryOptions());
    // A newline would mean more than one owner, and no single package could be named then.
    if (r.ok() && !r.output.empty() && r.output.find_first_of(" \n") == std::string::npos) {
      *db = "pacman";
      return r.output;
    }
  }
  return "";
}

std::string linuxRunningPattern(const inventory::LinuxApp& a) {
  const std::string& src = a.app.Source;
  if (src == inventory::kSourceFlatpak) {
    // The identifier must stand alone between separators: "--app=org.example.App" matches,
    // "org.example.AppExtra" doesn't.
    return "(^|[ /=])" + literalPattern(a.app.BundleID) + "([ /]|$)";
  }
  // The closing slash keeps the snap "foo" from matching processes of "foo-bar".
  if (src == inventory::kSourceSnap) return "^/snap/" + literalPattern(a.app.BundleID) + "/";
  // An empty pattern tells runningLinux to search for nothing; an interpreter's name would list
  // unrelated programs.
  if (a.program.empty() || isInterpreter(util::BaseName(a.program))) return "";
  // The program may have been started by full path or by bare name, so both are accepted, but only
  // at the start of the command line and as a whole word.
  return "^(" + literalPattern(a.program) + "|" + literalPattern(util::BaseName(a.program)) +
         ")( |$)";
}

Result<Plan> FindLinux(const std::string& app, const inventory::LinuxRoots& roots) {
  if (app.empty()) return std::unexpected(linuxNotFound(app));
  const std::vector<inventory::DesktopEntry> entries = inventory::linuxDesktopEntries(roots);
  std::vector<LinuxApp> apps = inventory::linuxAppEntries(entries, roots);
  const LinuxApp* found = pick(apps, app);
  if (found == nullptr) return std::unexpected(linuxNotFound(app));
  // Just the chosen application is described, on a copy, so no work goes into the others.
  std::vector<LinuxApp> one{*found};
  inventory::describeLinuxApps(one, roots);
  const LinuxApp& a = one[0];

  Plan plan;
  plan.App = a.app;
  plan.App.LastUsed.clear();
  plan.App.IconV = 0;
  // Comes before the other steps so that the application's own files lead the item list.
  planApp(plan, a, entries, roots.home);
  planIcons(plan, a, entries, roots.xdg.data);
  if (!a.shadows.empty()) {
    plan.Items.push_back(planItem(
        a.entry.File, "uninstall-leftover",
        "applications/" + util::BaseName(a.entry.File) + " (the user's copy of the entry)"));
  }
  planCommand(plan, a);

  const inventory::BundleKeys keys = appKeys(a);
  // Every other installed entry, so that what they share is kept.
  std::vector<inventory::BundleKeys> others;
  for (const auto& e : entries) {
    // The application's own entry has to be left out, or its keys would count as someone else's
    // and hold back its own folders.
    if (e.File == a.entry.File) continue;
    for (auto& k : scan::desktopEntryKeys(e)) others.push_back(std::move(k));
  }
  const std::vector<std::string> path_dirs = scan::pathDirs();
  const std::string own = a.program.empty() ? "" : util::Lower(util::BaseName(a.program));
  // Gives the scan a reason against a folder name: an empty one for hidden names and desktop
  // components, a sentence for another program on PATH, and nullopt when there is no objection.
  const ForeignCheck foreign = [&](std::string_view name) -> std::optional<std::string> {
    if (name.starts_with('.') || scan::isDesktopComponent(name)) return "";
    const std::string n(name);
    // The application's own program is normally exempt: with program /usr/bin/foo, a folder Foo
    // lowers to "foo" and skips the PATH test, which would otherwise hold it against itself. An
    // interpreter gets no exemption, so an application run by python3 can't claim a folder of that
    // name.
    if ((util::Lower(n) != own || isInterpreter(n)) && scan::onPath(n, path_dirs)) {
      return "belongs to the program " + n + " on PATH";
    }
    return std::nullopt;
  };
  for (const std::string* dir :
       {&roots.xdg.config, &roots.xdg.data, &roots.xdg.state, &roots.xdg.cache}) {
    // An empty path names no folder, so it is skipped before the scan.
    if (dir->empty()) continue;
    plan.scanDir(*dir, "dir", keys, others, foreign, homeLabel(roots.home, *dir));
  }
  if (a.app.Source == inventory::kSourceFlatpak) {
    planFlatpakData(plan, a, roots, util::JoinPath(roots.home, ".var/app"));
  }
  planAutostart(plan, a, roots.xdg.config);
  plan.Running = runningLinux(a);
  return plan;
}

}  // namespace tarvolk::uninstall
