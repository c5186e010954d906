#include "platform/system.h"

#include "util/exec.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::platform {

std::string LastUsed(const std::string& path) {
  auto r = util::Exec("mdls", {"-name", "kMDItemLastUsedDate", "-raw", path});
  if (!r.ok() || r.output.empty() || r.output == "(null)") {
    auto mt = util::ModTime(path);
    return mt ? util::LocalDate(*mt) : "";
  }
  size_t sp = r.output.find(' ');
  return r.output.substr(0, sp);
}

namespace {

std::vector<std::string> pgrepLines(const std::vector<std::string>& args) {
  auto r = util::Exec("pgrep", args);
  std::vector<std::string> out;
  if (!r.ok() || r.output.empty()) return out;
  for (auto& line : util::Lines(r.output)) {
    size_t sp = line.find(' ');
    if (sp != std::string::npos && sp > 0) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::vector<std::string> RunningPIDs(const std::string& pattern) {
  return pgrepLines({"-fl", "--", pattern});
}

std::vector<std::string> RunningNamed(const std::string& name) {
  return pgrepLines({"-lx", "--", name});
}

}  // namespace tarvolk::platform
