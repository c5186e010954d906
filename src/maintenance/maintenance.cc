/*
 * Builds the list of upkeep tasks for the Mac or for Linux and runs one of them. Tasks picks the
 * catalogue by the layout, and linuxTasks marks entries whose programs or folders are absent, so
 * that runAs can turn them away before it starts anything. Run goes through runAs, which executes
 * the commands one by one and then empties the folder named in Clears. RunPrivileged sends the
 * joined command line to AppleScript on the Mac and falls back to Run elsewhere. Both report
 * through a Result.
 */
#include "maintenance/maintenance.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "platform/desktop.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::maintenance {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the figure right when the system time is changed during a run. Parts of a
// millisecond are cut off, so a very quick run gives 0.
int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Parts are joined as they stand, without quoting; an empty list gives an empty string.
std::string JoinWith(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

constexpr const char* kFlushDnsGoal =
    "刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；无副作用，可随时执行。";

// stat follows links, so a link to a folder counts as one; a path that cannot be read counts as no
// folder.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of the task's folder, cleared through the executor into the
// quarantine: the same safety rules as every removal. Appends what it did
// to `buf`; false when an entry could not be removed.
bool clearFolder(const std::string& folder, std::string& buf) {
  struct stat st;
  // lstat looks at the link itself. Listing a linked folder would collect the entries of whatever
  // place it points to.
  if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    buf += folder + " is a link: nothing cleared\n";
    return false;
  }
  // A folder that cannot be listed leaves this empty, just like an empty folder, and the call then
  // succeeds.
  std::vector<model::Item> items;
  if (auto names = util::ListDir(folder)) {
    for (const auto& name : *names) {
      std::string path = util::JoinPath(folder, name);
      items.push_back(model::Item{path, util::DirSize(path).bytes, 0, "user-caches",
                                  util::BaseName(folder), std::string(model::kHigh)});
    }
  }
  if (items.empty()) {
    buf += "nothing to clear in " + folder + "\n";
    return true;
  }
  clean::Summary s = clean::Clean(items, clean::kQuarantine, true, {});
  buf += util::Format("removed %d items, %s freed (%d failed, %d skipped by safety net)\n",
                      s.Removed, util::HumanSize(s.Freed).c_str(), s.Failed, s.Skipped);
  if (!s.QuarantineDir.empty()) buf += "quarantine: " + s.QuarantineDir + "\n";
  if (!s.Run.empty()) buf += "undo: tarvolk restore " + s.Run + " --apply\n";
  for (const auto& e : s.Errors) buf += e + "\n";
  // Skipped entries count against the task too: with 5 removed and 1 skipped this is false, and
  // runAs reports "failed".
  return s.Failed == 0 && s.Skipped == 0;
}

// Given as a full path because the tool lies inside a framework, not in a folder on PATH.
constexpr const char* kLsregister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
    "Support/lsregister";

}  // namespace

bool dismissed(const std::string& output, const std::string& error) {
  return platform::PromptDismissed(output, error);
}

void to_json(nlohmann::ordered_json& j, const Result& r) {
  j = nlohmann::ordered_json::object();
  j["name"] = r.Name;
  j["status"] = r.Status;
  if (!r.Output.empty()) j["output"] = r.Output;
  if (!r.Suggest.empty()) j["suggest"] = r.Suggest;
  if (r.ElapsedMS != 0) j["elapsed_ms"] = r.ElapsedMS;
}

// Each entry fills the fields of Task by position, up to Commands. Unavailable and Clears keep
// their empty defaults, so these tasks are never turned away as unavailable and clear no folder.
std::vector<Task> MacTasks() {
  return {
      {"flush-dns",
       kFlushDnsGoal,
       "Flush the DNS resolver cache",
       false,
       {{"dscacheutil", "-flushcache"}, {"killall", "-HUP", "mDNSResponder"}}},
      {"rebuild-spotlight",
       "重建 Spotlight 搜索索引：修复文件搜索变慢、搜不到已有文件的问题。",
       "Rebuild the Spotlight search index",
       true,
       {{"mdutil", "-E", "/"}}},
      {"purge-memory",
       "清理内存中的非活跃缓存页，释放被磁盘缓存占用的内存（不会结束任何运行中的程序）。",
       "Purge inactive RAM (force disk cache flush)",
       true,
       {{"purge"}}},
      {"reset-launchservices",
       "重建启动服务数据库：修复「打开方式」应用清单重复/缺失、文件关联失效。",
       "Reset and rebuild the Launch Services database",
       false,
       {{kLsregister, "-kill", "-r", "-domain", "local", "-domain", "system", "-domain", "user"}}},
      {"run-periodic",
       "执行系统内置的日/周/月维护脚本：日志轮转、临时文件清理等 macOS 例行保养。",
       "Run the daily/weekly/monthly maintenance scripts",
       true,
       {{"periodic", "daily", "weekly", "monthly"}}},
      {"verify-disk",
       "校验启动卷完整性（只读检查）：提前发现磁盘错误；不写入、不修改任何数据。",
       "Verify the boot volume (read-only check)",
       false,
       {{"diskutil", "verifyVolume", "/"}}},
      {"clean-homebrew",
       "清理 Homebrew 旧版本与下载缓存：释放 brew upgrade 遗留的旧版本包与 tarball "
       "缓存，不影响已安装的当前版本。",
       "Clean Homebrew old versions and download cache",
       false,
       {{"brew", "cleanup"}}},
  };
}

std::vector<Task> linuxTasks(const platform::XdgDirs& xdg) {
  const std::string apps = util::JoinPath(xdg.data, "applications");
  const std::string mime = util::JoinPath(xdg.data, "mime");
  // Only the databases of folders that exist: update-mime-database fails
  // on a home that has no MIME packages of its own.
  std::vector<std::vector<std::string>> refresh;
  if (isFolder(apps)) refresh.push_back({"update-desktop-database", apps});
  // The test is on the "packages" folder, while the command takes the "mime" folder above it.
  if (isFolder(util::JoinPath(mime, "packages"))) refresh.push_back({"update-mime-database", mime});
  std::vector<std::vector<std::string>> packages;
  for (const auto& cmd : std::vector<std::vector<std::string>>{
           {"apt-get", "clean"},
           {"dnf", "clean", "packages"},
           // pacman asks before it removes; no one could answer here.
           {"pacman", "-Sc", "--noconfirm"}}) {
    // The first program found wins: where both apt-get and dnf exist, only the apt-get command is
    // kept.
    if (util::FindProgram(cmd[0])) {
      packages.push_back(cmd);
      break;
    }
  }
  // The order is fixed: the code below reaches refresh-app-databases as out[2] and
  // clean-package-cache as out[6]. An entry added or moved ahead of them needs those indexes
  // changed.
  std::vector<Task> out = {
      {"flush-dns",
       kFlushDnsGoal,
       "Flush the DNS resolver cache",
       false,
       {{"resolvectl", "flush-caches"}}},
      {"rebuild-font-cache",
       "重建字体缓存：修复新装字体不显示、字体显示异常的问题；只重建缓存，不改动字体文件。",
       "Rebuild the font cache",
       false,
       {{"fc-cache", "-r"}}},
      {"refresh-app-databases",
       "刷新桌面应用与文件类型数据库：修复应用菜单中缺少新装应用、「打开方式」列表与文件关联失效的"
       "问题。",
       "Refresh the desktop entry and MIME databases", false, refresh},
      {"clear-thumbnails",
       "清理缩略图缓存：释放文件管理器生成的预览图占用的空间；移入隔离区可恢复，需要时会自动重新生"
       "成"
       "。",
       "Clear the thumbnail cache",
       false,
       {},
       "",
       util::JoinPath(xdg.cache, "thumbnails")},
      {"vacuum-user-journal",
       "清理用户日志：删除两周前的用户 systemd 日志归档，释放磁盘空间；当前日志不受影响。",
       "Vacuum the user journal (keep two weeks)",
       false,
       {{"journalctl", "--user", "--vacuum-time=2weeks"}}},
      {"vacuum-system-journal",
       "清理系统日志：删除两周前的系统 systemd 日志归档，释放磁盘空间；当前日志不受影响。",
       "Vacuum the system journal (keep two weeks)",
       true,
       {{"journalctl", "--vacuum-time=2weeks"}}},
      {"clean-package-cache",
       "清理软件包管理器的下载缓存：删除已下载的安装包文件，不影响已安装的软件。",
       "Clean the package manager's download cache", true, packages},
  };
  // One missing program rules out the whole task: with update-desktop-database present but
  // update-mime-database absent, neither is run. A task without commands, such as
  // clear-thumbnails, passes through unchanged.
  for (auto& t : out) {
    for (const auto& cmd : t.Commands) {
      if (!util::FindProgram(cmd[0])) {
        t.Unavailable = cmd[0] + " is not installed (not found on PATH)";
        break;
      }
    }
  }
  // An empty command list gives the loop above nothing to test, so the reason is set here.
  // Otherwise the task would run nothing and report "ok".
  if (refresh.empty()) {
    out[2].Unavailable = "nothing to refresh: neither " + apps + " nor " +
                         util::JoinPath(mime, "packages") + " exists";
  }
  if (packages.empty()) out[6].Unavailable = "no package manager found (apt-get, dnf or pacman)";
  return out;
}

std::vector<Task> Tasks() {
  if (platform::LayoutOs() == platform::Os::kMac) return MacTasks();
  return linuxTasks(platform::Xdg(util::Home()));
}

std::optional<Task> Find(const std::string& name) {
  for (auto& t : Tasks()) {
    if (t.Name == name) return t;
  }
  return std::nullopt;
}

std::vector<std::string> commandNames(const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::string> out;
  out.reserve(commands.size());
  for (const auto& c : commands) out.push_back(JoinWith(c, " "));
  return out;
}

// Empty for a task that has no commands, such as clear-thumbnails.
std::string CmdLine(const Task& t) { return JoinWith(commandNames(t.Commands), " && "); }

Result runAs(const Task& t, bool as_root) {
  auto start = Clock::now();
  Result r;
  r.Name = t.Name;
  // Returns before the time is taken, so ElapsedMS stays 0 and is left out of the JSON.
  if (!t.Unavailable.empty()) {
    r.Status = "unavailable";
    r.Output = t.Unavailable;
    return r;
  }
  std::string buf;
  // Kept apart from r.Status, which stays empty unless root rights are lacking. That outcome must
  // not be overwritten by "ok" at the end.
  std::string status = "ok";
  for (const auto& cmd : t.Commands) {
    std::string cmdline = JoinWith(cmd, " ");
    // The loop goes on after a refusal so that the output lists every command to type. Suggest is
    // rebuilt to the same text each time; commands "a" and "b" give "sudo a && sudo b", since one
    // sudo covers only the command right after it.
    if (t.Sudo && !as_root) {
      buf += "needs root; run manually: sudo " + cmdline + "\n";
      r.Status = "needs-sudo";
      r.Suggest = "sudo " + JoinWith(commandNames(t.Commands), " && sudo ");
      continue;
    }
    // Guards cmd[0] and the begin() + 1 below, which need at least one element.
    if (cmd.empty()) continue;
    util::ExecOptions opts;
    opts.merge_stderr = true;
    auto res = util::Exec(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), opts);
    if (!res.output.empty()) buf += res.output + "\n";
    // The failure sticks: a later command that succeeds does not set the status back to "ok".
    if (!res.ok()) {
      buf += cmdline + " failed: " + res.error + "\n";
      status = "failed";
    }
  }
  // The folder is left alone when root rights were lacking, but is still cleared after a command
  // has failed.
  if (r.Status.empty() && !t.Clears.empty() && !clearFolder(t.Clears, buf)) status = "failed";
  if (r.Status.empty()) r.Status = status;
  r.Output = util::Trim(buf);
  r.ElapsedMS = MillisSince(start);
  return r;
}

Result Run(const Task& t) { return runAs(t, util::IsRoot()); }

std::string privilegedScript(const Task& t) {
  std::string prompt = "Tarvolk 执行维护任务：" + t.Desc;
  return platform::AdminShellScript(CmdLine(t), prompt);
}

Result RunPrivileged(const Task& t) {
  // Off the Mac there is no prompt to show, so the task takes the ordinary path, including its
  // "needs-sudo" answer.
  if (platform::LayoutOs() != platform::Os::kMac) return Run(t);
  auto start = Clock::now();
  Result r;
  r.Name = t.Name;
  // The commands form one shell line joined with "&&", so the first failure stops the rest,
  // whereas runAs carries on.
  auto res = platform::RunAppleScript(privilegedScript(t), /*merge=*/true);
  r.Output = res.output;  // already trimmed by Exec
  r.ElapsedMS = MillisSince(start);
  // A dismissed dialog is also a result that is not ok, so it has to be told apart before the
  // general failure case.
  if (res.ok()) {
    r.Status = "ok";
  } else if (dismissed(r.Output, res.error)) {
    r.Status = "canceled";
  } else {
    r.Status = "failed";
    r.Output = r.Output.empty() ? res.error : r.Output + "\n" + res.error;
  }
  return r;
}

std::string List() {
  std::string out = "Maintenance tasks:\n";
  for (const auto& t : Tasks()) {
    // Names are padded to 22 columns. The longest, such as vacuum-system-journal, have 21
    // characters; one above 22 would push its description out of line.
    out += util::Format("  %-22s %s%s\n    %s\n", t.Name.c_str(), t.Desc.c_str(),
                        t.Sudo ? " (sudo)" : "", t.Goal.c_str());
  }
  return out;
}

}  // namespace tarvolk::maintenance
