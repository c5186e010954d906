/*
 * Derives the bundle path from the running executable, builds a bash script around it, and writes
 * that script out as an executable file. The steps share no state: the script text depends only on
 * its arguments, and nothing here runs it.
 */
#include "web/app_self.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/selfinfo.h"
#include "util/fd.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace tarvolk::web {

std::string bundleOf(std::string_view exe) {
  // "/Applications/T.app/Contents/MacOS/T" matches at 15, so the prefix "/Applications/T" gets
  // ".app" back. Starting at 1 keeps the name before ".app" from being empty.
  size_t pos = exe.find(".app/Contents/", 1);
  if (pos == std::string_view::npos) return std::string(exe);
  return std::string(exe.substr(0, pos)) + ".app";
}

std::string appBundlePath() { return bundleOf(platform::ExecutablePath()); }

std::string uninstallScript(const std::string& bundle, const std::string& prefsDir) {
  // The loop polls at most 60 times, half a second apart, then the script goes on either way.
  // Deleting $0 comes last because it is the script itself.
  return "#!/bin/bash\n"
         "osascript -e 'quit app \"Tarvolk\"' 2>/dev/null\n"
         "for i in $(seq 1 60); do pgrep -f "
         "'Tarvolk.app/Contents/MacOS/Tarvolk' >/dev/null || "
         "break; sleep 0.5; done\n"
         "sleep 1\n"
         "mv -f " +
         util::shQuote(bundle) +
         " \"$HOME/.Trash/\" 2>/dev/null\n"
         "rm -rf " +
         util::shQuote(prefsDir) +
         " 2>/dev/null\n"
         "rm -f \"$0\"\n";
}

Result<void> writeUninstallScript(const std::string& path, const std::string& text) {
  auto sysFail = [&](const char* op) { return util::sysFail(op, path, errno); };
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    // unlink removes the name only, never a link's target.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return sysFail("remove");
  }
  // O_EXCL makes the create fail if the name reappears after the unlink.
  util::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (fd.get() < 0) return sysFail("open");
  // The umask may have narrowed the mode; the script must be executable.
  bool ok = fchmod(fd.get(), 0700) == 0;
  // A write may take only part of the text, so each round resumes at done.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (!ok) {
    // Built before the close and unlink below, which could overwrite errno.
    auto err = sysFail("write");
    fd = util::Fd();
    unlink(path.c_str());
    return err;
  }
  // Released first so that the Fd does not close it again; close itself can report a late write
  // error.
  if (close(fd.release()) != 0) return sysFail("write");
  return {};
}

}  // namespace tarvolk::web
