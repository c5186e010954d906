// Test support shared by every test binary: a temporary home, fake macOS
// tools first on PATH, running the built binary, small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvolk::testing {

// Sets the environment variable `name` to `value` for the object's
// lifetime; the old value, or its absence, comes back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  // Unsets the variable for the object's lifetime.
  ScopedEnv(std::string name, std::nullopt_t);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder used as HOME for the test's lifetime; HOME is
// restored and the folder removed on destruction (links are not followed).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `rel`.
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
  ScopedEnv home_;
};

// The Linux layout (TARVOLK_PLATFORM=linux) on a fresh temporary home whose
// XDG folders are at their defaults below it, for the object's lifetime.
struct LinuxDesktop {
  ScopedEnv layout{"TARVOLK_PLATFORM", "linux"};
  TempHome home;
  ScopedEnv cache{"XDG_CACHE_HOME", home / ".cache"};
  ScopedEnv config{"XDG_CONFIG_HOME", home / ".config"};
  ScopedEnv data{"XDG_DATA_HOME", home / ".local/share"};
  ScopedEnv state{"XDG_STATE_HOME", home / ".local/state"};

  // The home joined with `rel`.
  std::string h(const std::string& rel) const { return home / rel; }
};

// A temporary folder removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

// Fake command-line tools in a temporary folder put first on PATH (PATH is
// restored on destruction). Each fake appends its arguments, one per line,
// followed by a line holding the control character 036, to a log file of its own, prints canned
// output and exits with the given status.
class FakeTools {
 public:
  FakeTools();
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // A tool that prints `stdout_text` and exits with `status`.
  void Add(const std::string& name, const std::string& stdout_text = "", int status = 0);
  // A tool whose body is the given shell script (after the argument logging).
  void AddScript(const std::string& name, const std::string& script);
  // Argument lists of every call so far, oldest first.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const;
  // PATH holds only the fakes' folder and the system's basic folders
  // (/usr/bin:/bin), so a real tool of the same name is never reached.
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// For a test of what an ordinary user may not do (permissions bind no
// root). Under root: runs the current test again in a child process of
// this test binary that keeps user 0 but loses the capabilities that
// override file permissions (`setpriv --bounding-set`), so the modes the
// test sets bind it as they bind their owner; reports the child's failure
// or skip as this test's and returns true: the caller returns at once.
// Otherwise returns false and the caller runs the test itself. (Dropping
// to another user instead fails where only root may enter / or /usr.)
bool RerunUnprivileged();

// Result of running the tarvolk binary.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tarvolk with `args` in the current environment (HOME,
// PATH), standard input from /dev/null. `env` entries are set for the child
// only.
RunResult RunTarvolk(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// Writes a file of `size` bytes (creating parent folders), optionally
// with a modification time `age_days` in the past.
void WriteFile(const std::string& path, int64_t size, double age_days = 0);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
void MakeDir(const std::string& path);
void Symlink(const std::string& target, const std::string& link);
// Sets the modification time `age_days` before now.
void SetAge(const std::string& path, double age_days);
bool PathExists(const std::string& path);  // lstat

// Runs `fn` on a new thread with a stack of `bytes` (macOS gives secondary
// threads 512 KiB) and waits for it to end.
void RunWithStack(size_t bytes, const std::function<void()>& fn);

// Runs `fn` in a forked child process and returns the text it returned
// ("child failed" when the child died). With `as_nobody` and the tests
// running as root, the child first gives up the capabilities that override
// file permissions (on Linux; elsewhere it becomes user and group 65534),
// so folder permissions hold for it. Gtest assertions do not work in `fn`.
std::string InChild(const std::function<std::string()>& fn, bool as_nobody = false);

// Lowers the soft limit of open descriptors to `n` for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(uint64_t n);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  uint64_t old_;
};

// Writes a property list holding string keys: XML text, or binary when
// `binary` is set.
void WritePlist(const std::string& path, const std::map<std::string, std::string>& keys,
                bool binary = false);

}  // namespace tarvolk::testing

namespace tarvolk::testing {

// Adds to `tools` an `osascript` that carries out an administrator shell
// request the way macOS does: it reads the script `do shell script "CMD"
// with administrator privileges with prompt "PROMPT"`, decodes the two
// AppleScript string literals, runs CMD with /bin/sh -c (output and errors
// together) and exits with its status; it exits 2 on any other script.
// The decoded prompt is written to the file "osascript.prompt" in the
// tools' folder.
void AddShellOsascript(FakeTools& tools);

// Adds to `tools` a `systemctl` that prints `user_units` for
// `systemctl --user list-unit-files ...` and `system_units` for
// `systemctl list-unit-files ...` (canned output of that listing's format)
// and does nothing else, exiting 0; with `user_status` other than 0 the
// user's listing fails with it, as without a user instance.
void AddFakeSystemctl(FakeTools& tools, const std::string& user_units,
                      const std::string& system_units, int user_status = 0);

}  // namespace tarvolk::testing
