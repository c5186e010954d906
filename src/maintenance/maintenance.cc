#include "maintenance/maintenance.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/desktop.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::maintenance {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string JoinWith(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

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

std::vector<Task> Tasks() {
  return {
      {"flush-dns",
       "刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；无副作用，可随时执行。",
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
       {{kLsregister, "-kill", "-r", "-domain", "local", "-domain", "system", "-domain",
         "user"}}},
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

std::string CmdLine(const Task& t) { return JoinWith(commandNames(t.Commands), " && "); }

Result runAs(const Task& t, bool as_root) {
  auto start = Clock::now();
  Result r;
  r.Name = t.Name;
  std::string buf;
  std::string status = "ok";
  for (const auto& cmd : t.Commands) {
    std::string cmdline = JoinWith(cmd, " ");
    if (t.Sudo && !as_root) {
      buf += "needs root; run manually: sudo " + cmdline + "\n";
      r.Status = "needs-sudo";
      r.Suggest = "sudo " + JoinWith(commandNames(t.Commands), " && sudo ");
      continue;
    }
    if (cmd.empty()) continue;
    util::ExecOptions opts;
    opts.merge_stderr = true;
    auto res = util::Exec(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), opts);
    if (!res.output.empty()) buf += res.output + "\n";
    if (!res.ok()) {
      buf += cmdline + " failed: " + res.error + "\n";
      status = "failed";
    }
  }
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
  auto start = Clock::now();
  Result r;
  r.Name = t.Name;
  auto res = platform::RunAppleScript(privilegedScript(t), /*merge=*/true);
  r.Output = res.output;  // already trimmed by Exec
  r.ElapsedMS = MillisSince(start);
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
    out += util::Format("  %-22s %s%s\n    %s\n", t.Name.c_str(), t.Desc.c_str(),
                        t.Sudo ? " (sudo)" : "", t.Goal.c_str());
  }
  return out;
}

}  // namespace tarvolk::maintenance
