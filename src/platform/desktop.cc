#include "platform/desktop.h"

#include "util/path.h"

namespace tarvolk::platform {

util::ExecResult RunAppleScript(const std::string& script, bool merge) {
  util::ExecOptions opts;
  opts.merge_stderr = merge;
  return util::Exec("osascript", {"-e", script}, opts);
}

bool PromptDismissed(const std::string& output, const std::string& error) {
  // osascript reports the cancel on standard error, which is in the output;
  // its text is localised but the code in parentheses is not.
  return output.find("User canceled") != std::string::npos ||
         output.find("(-128)") != std::string::npos || error.find("-128") != std::string::npos;
}

void Notify(const std::string& title, const std::string& message,
            const std::string& applescript, Os os) {
  if (os == Os::kMac) {
    RunAppleScript(applescript);
  } else {
    util::Exec("notify-send", {title, message});
  }
}

util::ExecResult OpenTarget(const std::string& target, Os os) {
  return util::Exec(os == Os::kMac ? "open" : "xdg-open", {target});
}

Result<void> OpenDetached(const std::string& target, Os os) {
  return util::StartDetached(os == Os::kMac ? "open" : "xdg-open", {target});
}

util::ExecResult RevealFile(const std::string& path, Os os) {
  if (os == Os::kMac) return util::Exec("open", {"-R", path});
  return util::Exec("xdg-open", {util::DirName(path)});
}

}  // namespace tarvolk::platform
