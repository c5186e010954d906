// The startup items of a Linux desktop: XDG autostart entries and the
// systemd units of the user's service manager (and, shown only, the
// system's enabled services).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "inventory/desktop_entries.h"
#include "platform/places.h"
#include "startup/startup.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace tarvolk::startup {

namespace {

// A file name minus this suffix is the entry's id; a file named just ".desktop" would have an
// empty id and is passed over.
constexpr std::string_view kDesktop = ".desktop";

// Enabling or disabling a unit reloads the manager: more than a query.
constexpr int kUnitChangeTimeoutMs = 30000;

// Whether an autostart entry starts: not hidden, and not switched off by
// GNOME's key.
bool Starts(const inventory::DesktopEntry& e) { return !e.Hidden && !e.AutostartOff; }

// The entry's text turned on or off, every line not involved kept.
std::string Switched(const std::string& text, bool enabled) {
  // Hidden alone is enough to switch an entry off, so the GNOME key is left as it was. Turning on
  // has to undo both, and each is touched only if it is in the way, so an entry that already
  // starts comes back unchanged.
  if (!enabled) return inventory::SetDesktopKey(text, "Hidden", "true");
  std::string out = text;
  if (inventory::ParseDesktopEntry(out, "").Hidden) out = inventory::DropDesktopKey(out, "Hidden");
  if (inventory::ParseDesktopEntry(out, "").AutostartOff) {
    out = inventory::SetDesktopKey(out, "X-GNOME-Autostart-enabled", "true");
  }
  return out;
}

// A template ("name@.service") is enabled through its instances only.
bool IsTemplate(std::string_view unit) {
  return unit.ends_with("@.service") || unit.ends_with("@.timer");
}

void AddUnits(std::string_view text, const std::string& scope, std::vector<Item>& out) {
  for (auto& [unit, state] : parseUnitFiles(text)) {
    std::string kind;
    if (unit.ends_with(".service")) {
      kind = "service";
    } else if (unit.ends_with(".timer")) {
      kind = "timer";
    } else {
      continue;
    }
    // The system's own units are many; the ones that start with it matter.
    if (scope == "system" && state != "enabled") continue;
    Item it;
    // The scope prefix keeps apart a user unit and a system unit of the same name.
    it.Path = scope + ":" + unit;
    it.Label = unit;
    it.Unit = unit;
    it.Scope = scope;
    it.Kind = kind;
    it.State = state;
    // A prefix test, so "enabled-runtime" counts as loaded. States such as "static" are neither
    // loaded nor disabled.
    it.Loaded = util::StartsWith(state, "enabled");
    it.Disabled = state == "disabled" || util::StartsWith(state, "masked");
    // Marks what SetUnit would refuse: system units, templates, names outside ValidUnit and every
    // state but the two plain ones. "enabled-runtime" is therefore shown as loaded yet fixed.
    it.Fixed = scope != "user" || (state != "enabled" && state != "disabled") || IsTemplate(unit) ||
               !ValidUnit(unit);
    out.push_back(std::move(it));
  }
}

int KindRank(const std::string& kind) {
  if (kind == "autostart") return 0;
  if (kind == "service") return 1;
  return 2;
}

}  // namespace

LinuxRoots linuxRoots() {
  LinuxRoots roots;
  roots.ConfigHome = platform::Xdg(util::Home()).config;
  const char* env = std::getenv("XDG_CONFIG_DIRS");
  // An empty variable counts as unset. Relative parts are dropped and a repeated folder keeps its
  // first place, since order is precedence: "/a:rel:/a:/b" gives /a, /b. If nothing usable
  // remains, the default steps in below.
  for (const auto& d : util::Split(env != nullptr && *env != '\0' ? env : "/etc/xdg", ':')) {
    if (d.empty() || d[0] != '/') continue;
    if (std::find(roots.ConfigDirs.begin(), roots.ConfigDirs.end(), d) == roots.ConfigDirs.end()) {
      roots.ConfigDirs.push_back(d);
    }
  }
  if (roots.ConfigDirs.empty()) roots.ConfigDirs.push_back("/etc/xdg");
  return roots;
}

std::vector<Item> ListAutostart(const LinuxRoots& roots) {
  // Keyed by file name because that is how entries override each other: the first folder to supply
  // a readable entry wins, and later ones of that name are skipped.
  std::map<std::string, Item> by_name;
  auto read = [&](const std::string& dir, const std::string& scope) {
    auto names = util::ListDir(util::JoinPath(dir, "autostart"));
    if (!names) return;
    for (const auto& name : *names) {
      if (!name.ends_with(kDesktop) || name.size() == kDesktop.size()) continue;
      if (by_name.contains(name)) continue;
      const std::string path = util::JoinPath(util::JoinPath(dir, "autostart"), name);
      if (!util::IsFile(path)) continue;
      auto text = util::ReadFile(path);
      if (!text) continue;
      const std::string id = name.substr(0, name.size() - kDesktop.size());
      auto e = inventory::ParseDesktopEntry(*text, id);
      Item it;
      it.Path = path;
      it.Label = e.Name.empty() ? id : e.Name;
      it.Program = inventory::ExecProgram(e.Exec);
      it.Scope = scope;
      it.Kind = "autostart";
      it.Loaded = Starts(e);
      it.Disabled = !it.Loaded;
      it.State = it.Loaded ? "enabled" : "disabled";
      by_name.emplace(name, std::move(it));
    }
  };
  // The user's folder must be read first, so that a user copy which hides a system entry is the
  // one listed.
  read(roots.ConfigHome, "user");
  for (const auto& d : roots.ConfigDirs) read(d, "system");
  std::vector<Item> out;
  for (auto& [name, it] : by_name) out.push_back(std::move(it));
  // The map yields entries by file name and the sort is stable, so entries with equal labels stay
  // in file name order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.Label < b.Label; });
  return out;
}

std::vector<std::pair<std::string, std::string>> parseUnitFiles(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : util::Lines(text)) {
    auto fields = util::Fields(line);
    // Takes the unit and its state and ignores further columns: "ssh.service enabled enabled"
    // gives ssh.service and enabled. Lines with fewer than two fields, blank ones included, are
    // dropped.
    if (fields.size() >= 2) out.emplace_back(fields[0], fields[1]);
  }
  return out;
}

// Accepts a service or timer with a non-empty stem made of ASCII letters, digits and @ . _ : -
// only. A name escaped with a backslash fails, so AddUnits lists it as fixed and SetUnit refuses
// it.
bool ValidUnit(std::string_view unit) {
  std::string_view stem;
  if (unit.ends_with(".service")) {
    stem = unit.substr(0, unit.size() - 8);
  } else if (unit.ends_with(".timer")) {
    stem = unit.substr(0, unit.size() - 6);
  } else {
    return false;
  }
  // A leading dash could be taken for an option on a command line.
  if (stem.empty() || unit.front() == '-') return false;
  for (char c : unit) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '@' || c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string unitRefusal(const std::string& unit) {
  return "unit name not allowed: " + util::Quote(unit);
}

// Gathers the listing source by source. A systemctl that is absent or does not answer becomes a
// note instead of an error, so the entries already found are still returned.
Listing Survey() {
  Listing out;
  if (platform::LayoutOs() == platform::Os::kMac) {
    out.Items = List(defaultRoots());
    return out;
  }
  out.Items = ListAutostart(linuxRoots());
  if (!util::FindProgram("systemctl")) {
    out.Notes.push_back("systemctl was not found: only the autostart entries are listed");
  } else {
    auto user = util::Exec(
        "systemctl",
        {"--user", "list-unit-files", "--type=service,timer", "--no-legend", "--no-pager"},
        util::QueryOptions());
    if (user.ok()) {
      AddUnits(user.output, "user", out.Items);
    } else {
      out.Notes.push_back("the user's service manager did not answer (systemctl --user: " +
                          user.error + "): its services and timers are not listed");
    }
    auto system =
        util::Exec("systemctl", {"list-unit-files", "--type=service", "--no-legend", "--no-pager"},
                   util::QueryOptions());
    if (system.ok()) {
      AddUnits(system.output, "system", out.Items);
    } else {
      out.Notes.push_back("the system's services could not be listed (systemctl: " + system.error +
                          ")");
    }
  }
  // Entries first, then services and timers; the user's before the system's.
  std::stable_sort(out.Items.begin(), out.Items.end(), [](const Item& a, const Item& b) {
    int ka = KindRank(a.Kind), kb = KindRank(b.Kind);
    if (ka != kb) return ka < kb;
    // Reporting two entries as equal makes the stable sort leave them as they came, so this must
    // stay a stable sort.
    if (a.Kind == "autostart") return false;  // ListAutostart's order by label
    bool ua = a.Scope == "user", ub = b.Scope == "user";
    if (ua != ub) return ua;
    return a.Label < b.Label;
  });
  return out;
}

// Works on the file's text and checks the outcome before anything is written. A user entry is
// edited in place or removed; a system entry is only ever answered with a file in the user's
// folder.
Result<void> SetAutostart(const Item& it, bool enabled, const LinuxRoots& roots) {
  const std::string user_dir = util::JoinPath(roots.ConfigHome, "autostart");
  const std::string name = util::BaseName(it.Path);
  if (it.Kind != "autostart" || !name.ends_with(kDesktop)) {
    return Fail("not an autostart entry: " + it.Path);
  }
  // The system's file of that name, which a user file overrides.
  std::optional<std::string> system_text;
  // Stops at the first folder that has the file, the same precedence the listing follows, so the
  // text compared later belongs to the entry that would take over.
  for (const auto& d : roots.ConfigDirs) {
    const std::string p = util::JoinPath(util::JoinPath(d, "autostart"), name);
    if (util::IsFile(p)) {
      system_text = util::ReadFile(p);
      break;
    }
  }
  auto text = util::ReadFile(it.Path);
  if (!text) return Fail("cannot read the autostart entry " + it.Path);
  std::string edited = Switched(*text, enabled);
  // Parses the edited text again to prove that the edit took effect, so a file the key functions
  // could not change is reported and left alone.
  if (Starts(inventory::ParseDesktopEntry(edited, "")) != enabled) {
    return Fail("cannot change the autostart entry " + it.Path +
                ": it has no [Desktop Entry] group");
  }

  if (it.Scope == "user") {
    // The path comes with the item, so it is checked against the user's folder before the file is
    // rewritten or deleted.
    if (util::DirName(it.Path) != user_dir) {
      return Fail("not in the user's autostart folder: " + it.Path);
    }
    if (edited == *text) return {};
    // Turned back on, a copy made to turn the system entry off says nothing
    // of its own: without it the system entry applies, exactly as written.
    if (enabled && system_text && edited == *system_text) {
      // A file that is already gone is the wanted result, so ENOENT counts as success.
      if (unlink(it.Path.c_str()) != 0 && errno != ENOENT) {
        return util::sysFail("remove", it.Path, errno);
      }
      return {};
    }
    return util::WriteFileAtomic(it.Path, edited, 0644);
  }

  // A system entry is overridden by a user file of the same name; the
  // system's file itself never changes.
  if (edited == *text) return {};
  const std::string dest = util::JoinPath(user_dir, name);
  struct stat st;
  // lstat also finds a dangling link, so nothing the user has under that name is overwritten. It
  // can turn up here when the file appeared after the listing was made.
  if (lstat(dest.c_str(), &st) == 0) return Fail("a user autostart entry already exists: " + dest);
  if (auto made = util::MakeDirs(user_dir, 0700); !made) return made;
  return util::WriteFileAtomic(dest, edited, 0644);
}

// Refusals run from the name outwards, so the unit's text is known to be well formed before it
// enters a suggested command or an argument list. State and Fixed are taken from the item as
// listed; systemd is not asked again.
Result<void> SetUnit(const Item& it, bool enabled) {
  if (!ValidUnit(it.Unit)) return Fail(unitRefusal(it.Unit));
  const std::string verb = enabled ? "enable" : "disable";
  if (it.Scope != "user") {
    return Fail("system services are not changed here; an administrator runs: sudo systemctl " +
                verb + " " + util::shWord(it.Unit));
  }
  if (IsTemplate(it.Unit)) {
    return Fail(it.Unit +
                " is a template: only its instances (NAME@INSTANCE) are turned on or off");
  }
  if (it.Fixed || (it.State != "enabled" && it.State != "disabled")) {
    return Fail(it.Unit + " is " + it.State +
                ": only enabled or disabled units are turned on or off");
  }
  util::ExecOptions opts = util::QueryOptions(kUnitChangeTimeoutMs);
  // systemctl explains failures on stderr; merging it puts that explanation into the error
  // returned below.
  opts.merge_stderr = true;
  // The "--" ends the options, so the unit can only be read as a name.
  auto r = util::Exec("systemctl", {"--user", verb, "--", it.Unit}, opts);
  if (!r.ok()) {
    return Fail("systemctl --user " + verb + " " + it.Unit + ": " + r.error +
                (r.output.empty() ? "" : ": " + r.output));
  }
  return {};
}

}  // namespace tarvolk::startup
