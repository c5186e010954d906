/*
 * Builds the list of launchd jobs by joining two launchctl listings with the property lists on
 * disk, and switches or removes single jobs from it. List(roots) runs both parsers first, then
 * fills one Item per .plist file. ByPath, Reread and RemovePrivileged each take a new listing, so
 * an Item is a snapshot that goes stale once something changes. SetEnabled sends items with a Kind
 * to the Linux functions before it touches launchctl, and checks a launchd label before putting it
 * into a target.
 */
#include "startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "platform/desktop.h"
#include "platform/places.h"
#include "platform/plist.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"

namespace tarvolk::startup {

namespace {

constexpr std::string_view kSpaces = " \t\r\n\v\f";

// Skips one run of non-space characters and the spaces after it.
std::string_view DropField(std::string_view s) {
  // Returns an empty view when no space follows the field, so two calls on a line of one or two
  // fields leave nothing. From "412 0 com.example.job" the first call leaves "0 com.example.job"
  // and the second "com.example.job".
  size_t end = s.find_first_of(kSpaces);
  if (end == std::string_view::npos) return {};
  s.remove_prefix(end);
  size_t next = s.find_first_not_of(kSpaces);
  return next == std::string_view::npos ? std::string_view{} : s.substr(next);
}

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool IsAppleLabel(const std::string& label) {
  return util::StartsWith(util::AsciiLower(label), "com.apple.");
}

const char* kAppleRefusal = "com.apple 系统启动项不可修改";

// A name in ~/.Trash that no file holds yet: tarvolk-DATE-TIME-NAME, with a
// counter after the time when a removal in the same second took it.
std::string TrashDest(const std::string& home, const std::string& name) {
  // The stamp is taken once, so just the counter changes: STAMP-job.plist, then STAMP-2-job.plist,
  // then STAMP-3-job.plist. The search for an unused name matters because removeScript moves with
  // mv -f, which replaces an existing file without asking.
  const std::string stamp = clean::QuarantineName(time(nullptr));
  std::string trash = util::JoinPath(home, ".Trash");
  std::string dest = util::JoinPath(trash, stamp + "-" + name);
  for (int n = 2; util::Exists(dest); n++) {
    dest = util::JoinPath(trash, stamp + "-" + std::to_string(n) + "-" + name);
  }
  return dest;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Item& it) {
  // ordered_json writes members in the order they are assigned, so moving a line here changes the
  // output. An empty Kind selects the launchd form at the end.
  j = nlohmann::ordered_json::object();
  j["path"] = it.Path;
  j["label"] = it.Label;
  if (!it.Program.empty()) j["program"] = it.Program;
  j["scope"] = it.Scope;
  if (!it.Kind.empty()) {
    j["kind"] = it.Kind;
    j["state"] = it.State;
    if (!it.Unit.empty()) j["unit"] = it.Unit;
    j["loaded"] = it.Loaded;
    j["disabled"] = it.Disabled;
    j["fixed"] = it.Fixed;
    return;
  }
  j["loaded"] = it.Loaded;
  j["disabled"] = it.Disabled;
  j["apple"] = it.Apple;
}

Roots defaultRoots() { return Roots{util::Home(), "/Library"}; }

std::vector<Location> locations(const Roots& roots) {
  // List's stable sort keeps this order among equal labels, so a user agent comes before a system
  // agent, and that before a daemon.
  return {{util::JoinPath(roots.Home, "Library/LaunchAgents"), "user"},
          {util::JoinPath(roots.Library, "LaunchAgents"), "system-agent"},
          {util::JoinPath(roots.Library, "LaunchDaemons"), "system-daemon"}};
}

std::string gui() { return "gui/" + std::to_string(getuid()); }

std::set<std::string> parseLaunchctlList(std::string_view text) {
  std::set<std::string> labels;
  for (const auto& raw : util::Lines(text)) {
    // PID, status, then the label, which keeps any spaces it has.
    std::string_view rest = DropField(DropField(util::TrimView(raw)));
    if (!rest.empty()) labels.insert(std::string(rest));
  }
  return labels;
}

std::map<std::string, bool> parseLaunchctlDisabled(std::string_view text) {
  std::map<std::string, bool> out;
  for (const auto& raw : util::Lines(text)) {
    std::string_view line = util::TrimView(raw);
    // Lines without an arrow, such as a closing brace, are skipped. The line "com.example.job" =>
    // disabled stores true under com.example.job, and a repeated key keeps its last recognized
    // value.
    size_t arrow = line.find("=>");
    if (arrow == std::string_view::npos) continue;
    std::string key(TrimQuotes(util::TrimView(line.substr(0, arrow))));
    if (key.empty()) continue;
    std::string_view value = util::TrimView(line.substr(arrow + 2));
    // Older systems write true/false for disabled/enabled.
    if (value == "disabled" || value == "true") {
      out[key] = true;
    } else if (value == "enabled" || value == "false") {
      out[key] = false;
    }
  }
  return out;
}

std::vector<Item> List(const Roots& roots) {
  std::set<std::string> loaded;
  // A failed query leaves the set empty: jobs are still listed, but show as not loaded. The map of
  // disabled jobs below behaves the same way.
  if (auto r = util::Exec("launchctl", {"list"}, util::QueryOptions()); r.ok())
    loaded = parseLaunchctlList(r.output);
  std::map<std::string, bool> disabled;
  if (auto r = util::Exec("launchctl", {"print-disabled", gui()}, util::QueryOptions()); r.ok()) {
    disabled = parseLaunchctlDisabled(r.output);
  }

  std::vector<Item> items;
  for (const auto& loc : locations(roots)) {
    auto names = util::ListDir(loc.Dir);
    if (!names) continue;
    for (const auto& name : *names) {
      if (!util::EndsWith(name, ".plist")) continue;
      Item it;
      it.Path = util::JoinPath(loc.Dir, name);
      auto pl = platform::Plist::Load(it.Path);
      // A plist that can't be loaded still gives an item, with an empty Program and its label
      // taken from the file name.
      if (pl) {
        it.Label = util::Trim(pl->Get("Label"));
        it.Program = util::Trim(pl->Get("Program"));
        if (it.Program.empty()) it.Program = util::Trim(pl->Get("ProgramArguments.0"));
      }
      // The 6 is the length of ".plist": com.example.a.plist has 19 characters, and the first 13
      // remain. A file named just ".plist" gives an empty label, which ValidLabel rejects.
      if (it.Label.empty()) it.Label = name.substr(0, name.size() - 6);
      it.Scope = loc.Scope;
      auto d = disabled.find(it.Label);
      it.Disabled = d != disabled.end() && d->second;
      it.Apple = IsAppleLabel(it.Label);
      // launchctl list, run as the user, doesn't cover the system domain, so a daemon's absence
      // from it proves nothing and Loaded keeps its default of false.
      if (it.Scope != "system-daemon") it.Loaded = loaded.contains(it.Label);
      items.push_back(std::move(it));
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.Label < b.Label; });
  return items;
}

std::vector<Item> List() { return Survey().Items; }

namespace {

// Takes the vector by value so that the match can be moved out. Paths are compared as plain
// strings, so another spelling of the same file is not found.
Result<Item> byPathIn(std::vector<Item> items, const std::string& path) {
  for (auto& it : items) {
    if (it.Path == path) return std::move(it);
  }
  return Fail("startup item not found: " + path);
}

}  // namespace

Result<Item> ByPath(const std::string& path, const Roots& roots) {
  return byPathIn(List(roots), path);
}

Result<Item> ByPath(const std::string& path) { return byPathIn(List(), path); }

// Since "/" is refused, an accepted label is a single component of launchctl's target path, and
// "." and ".." need refusing only as whole names. Bytes outside ASCII fail the ranges too.
bool ValidLabel(std::string_view label) {
  if (label.empty() || label == "." || label == "..") return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string labelRefusal(const std::string& label) {
  return "job label not allowed: " + util::Quote(label);
}

Item Reread(const Item& it) {
  auto items = List();
  for (auto& now : items) {
    if (now.Path == it.Path) return now;
  }
  // Turning off /etc/xdg/autostart/a.desktop makes the new listing show a.desktop in the user's
  // folder, so the path no longer matches and the file name has to.
  if (it.Kind == "autostart") {
    for (auto& now : items) {
      if (now.Kind == it.Kind && util::BaseName(now.Path) == util::BaseName(it.Path)) return now;
    }
  }
  return it;
}

std::optional<std::string> NameRefusal(const Item& it) {
  if (it.Kind == "service" || it.Kind == "timer") {
    if (!ValidUnit(it.Unit)) return unitRefusal(it.Unit);
    return std::nullopt;
  }
  if (it.Kind.empty() && !it.Apple && !ValidLabel(it.Label)) return labelRefusal(it.Label);
  return std::nullopt;
}

Result<void> SetEnabled(const Item& it, bool enabled) {
  if (it.Kind == "autostart") return SetAutostart(it, enabled, linuxRoots());
  if (!it.Kind.empty()) return SetUnit(it, enabled);
  if (it.Apple) return Fail(kAppleRefusal);
  if (!ValidLabel(it.Label)) return Fail(labelRefusal(it.Label));
  if (it.Scope == "user" || it.Scope == "system-agent") {
    std::string domain = gui();
    std::string target = domain + "/" + it.Label;
    // launchd won't bootstrap a service that is marked disabled, so enable comes first. When
    // turning off, bootout stops the job now and disable keeps it from loading at the next login.
    if (enabled) {
      util::Exec("launchctl", {"enable", target});
      util::Exec("launchctl", {"bootstrap", domain, it.Path});
    } else {
      util::Exec("launchctl", {"bootout", target});
      util::Exec("launchctl", {"disable", target});
    }
    return {};
  }
  // A person copies these commands into a shell: quote what it would read.
  return Fail(util::Format(
      "系统守护进程需要管理员权限，请手动执行：sudo launchctl %s system/%s && sudo launchctl %s "
      "system %s",
      enabled ? "enable" : "disable", util::shWord(it.Label).c_str(),
      enabled ? "bootstrap" : "bootout", util::shWord(it.Path).c_str()));
}

std::string removeScript(const Item& it, const std::string& dest) {
  std::string label = util::shQuote(it.Label);
  // The parts are joined with semicolons, so a bootout that fails because the job isn't loaded
  // there doesn't stop the move, and the line's exit status is that of mv. getuid runs here,
  // before the prompt raises privileges; inside the root shell the user id would be 0 and name the
  // wrong GUI domain.
  return util::Format(
      "launchctl bootout gui/%u/%s 2>/dev/null; launchctl bootout system/%s 2>/dev/null; "
      "mv -f %s %s",
      static_cast<unsigned>(getuid()), label.c_str(), label.c_str(), util::shQuote(it.Path).c_str(),
      util::shQuote(dest).c_str());
}

std::expected<void, RemoveError> RemovePrivileged(const std::string& path, const Roots& roots) {
  auto refuse = [](RemoveFailure kind, std::string message) {
    return std::unexpected(RemoveError{std::move(message), kind});
  };
  auto it = ByPath(path, roots);
  if (!it) return refuse(RemoveFailure::kNotFound, it.error().message);
  // The trailing slash keeps a sibling such as /Library2 from matching. The scope test also
  // refuses the user's own agents when the home folder lies below roots.Library.
  if (!util::StartsWith(it->Path, roots.Library + "/") || it->Scope == "user") {
    return refuse(RemoveFailure::kNotSystem,
                  "privileged removal is only for system-directory items: " + it->Path);
  }
  if (it->Apple) return refuse(RemoveFailure::kApple, kAppleRefusal);
  if (!ValidLabel(it->Label)) return refuse(RemoveFailure::kBadLabel, labelRefusal(it->Label));
  std::string trash = util::JoinPath(roots.Home, ".Trash");
  // Made by this process, so the folder belongs to the user and not to root. A failure is ignored
  // here because mv then fails too, and that is reported.
  if (!util::Exists(trash)) (void)util::MakeDirs(trash, 0700);
  std::string dest = TrashDest(roots.Home, util::BaseName(it->Path));
  auto res = platform::RunAppleScript(
      platform::AdminShellScript(removeScript(*it, dest), "Tarvolk 移除系统启动项（移入废纸篓）"),
      /*merge=*/true);
  if (!res.ok()) {
    return refuse(platform::PromptDismissed(res.output, res.error) ? RemoveFailure::kCanceled
                                                                   : RemoveFailure::kFailed,
                  "osascript: " + res.error + ": " + res.output);
  }
  return {};
}

std::expected<void, RemoveError> RemovePrivileged(const std::string& path) {
  if (platform::LayoutOs() != platform::Os::kMac) {
    return std::unexpected(RemoveError{
        "privileged removal is only for launchd jobs; on Linux a user's autostart entry goes into "
        "the quarantine and system items stay: " +
            path,
        RemoveFailure::kNotSystem});
  }
  return RemovePrivileged(path, defaultRoots());
}

}  // namespace tarvolk::startup
