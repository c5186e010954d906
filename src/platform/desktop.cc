/*
 * Builds the command lines for the desktop's own tools and runs them through util::Exec: osascript
 * and open on macOS, notify-send, gdbus and xdg-open on Linux. The functions that build scripts or
 * arguments are separate from those that run them, so their text can be checked without starting
 * anything. Text from callers is quoted or encoded before it enters a script or a D-Bus argument.
 */
#include "platform/desktop.h"

#include "util/path.h"
#include "util/quote.h"

namespace tarvolk::platform {

util::ExecResult RunAppleScript(const std::string& script, bool merge) {
  util::ExecOptions opts;
  opts.merge_stderr = merge;
  return util::Exec("osascript", {"-e", script}, opts);
}

util::ExecResult RunAppleScript(const std::vector<std::string>& lines) {
  std::vector<std::string> args;
  for (const auto& line : lines) {
    args.push_back("-e");
    args.push_back(line);
  }
  return util::Exec("osascript", args);
}

std::string AdminShellScript(const std::string& command, const std::string& prompt) {
  return "do shell script " + util::appleQuote(command) +
         " with administrator privileges with prompt " + util::appleQuote(prompt);
}

// In the captured text the code counts only with its parentheses; in the error the bare number is
// enough.
bool PromptDismissed(const std::string& output, const std::string& error) {
  // osascript reports the cancel on standard error, which is in the output;
  // its text is localised but the code in parentheses is not.
  return output.find("User canceled") != std::string::npos ||
         output.find("(-128)") != std::string::npos || error.find("-128") != std::string::npos;
}

// macOS uses only the script, Linux only the title and message, so a caller has to supply both
// forms.
void Notify(const std::string& title, const std::string& message, const std::string& applescript,
            Os os) {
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
  // A file manager that implements the freedesktop.org FileManager1
  // interface opens the folder with the item selected; the address is
  // percent-encoded, so it cannot end the literal that carries it.
  if (util::FindProgram("gdbus")) {
    auto r = util::Exec("gdbus", RevealCall(path), util::QueryOptions());
    // A session without such a file manager makes the call fail, and the folder is then opened
    // with nothing selected.
    if (r.ok()) return r;
  }
  return util::Exec("xdg-open", {util::DirName(path)});
}

std::vector<std::string> RevealCall(const std::string& path) {
  // ShowItems takes an array of addresses and a startup id. gdbus reads both as GVariant text,
  // hence the quotes inside the arguments.
  return {"call",
          "--session",
          "--timeout",
          "4",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['file://" + util::PercentEncodePath(path) + "']",
          "''"};
}

std::string NotifyScript(const std::string& title, const std::string& message) {
  std::string m, t;
  for (char c : message) {
    if (c == '\\') {
      // The backslash needs escaping as much as the quote: a message ending in a bare backslash
      // would escape the closing quote of the literal.
      m += "\\\\";
    } else if (c == '"') {
      m += "\\\"";
    } else if (c == '\n') {
      m += ' ';
    } else {
      m += c;
    }
  }
  for (char c : title) {
    if (c == '\\') {
      t += "\\\\";
    } else if (c == '"') {
      t += "\\\"";
    } else {
      t += c;
    }
  }
  return "display notification \"" + m + "\" with title \"" + t + "\"";
}

void Notify(const std::string& title, const std::string& message) {
  Notify(title, message, NotifyScript(title, message));
}

}  // namespace tarvolk::platform
