#include "util/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/strings.h"
#include "util/sys_error.h"

extern char** environ;

namespace tarvolk::util {

namespace {

std::string ExitText(int status) {
  if (WIFEXITED(status)) return Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return sig == SIGKILL ? "signal: killed" : Format("signal: %s", strsignal(sig));
  }
  return "unknown exit";
}

// Children see descriptors 0 to 2 only: every other descriptor of the
// server (client connections, the listening socket) stays out of them, so
// a long-lived tool cannot hold a browser's connection open.
void closeOthers(posix_spawn_file_actions_t* fa, short* flags) {
#if defined(__APPLE__)
  (void)fa;
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  (void)flags;
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
#else
  (void)fa;
  (void)flags;
#endif
}

// Default SIGPIPE (the server ignores it) and no blocked signals.
void resetSignals(posix_spawnattr_t* attr, short* flags) {
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(attr, &def);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  *flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
}

// A pipe whose ends are closed in any child from the start.
int cloexecPipe(int fds[2]) {
#if defined(__linux__)
  return pipe2(fds, O_CLOEXEC);
#else
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

std::string startError(const std::string& tool, int rc) {
  // A bare name was looked up on PATH; a path names the file itself.
  bool searched = tool.find('/') == std::string::npos;
  return Format(
      "exec: \"%s\": %s", tool.c_str(),
      rc == ENOENT && searched ? "executable file not found in $PATH" : sysReason(rc).c_str());
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& tool) {
  auto runnable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (tool.empty()) return std::nullopt;
  if (tool.find('/') != std::string::npos) {
    if (runnable(tool)) return tool;
    return std::nullopt;
  }
  const char* path = getenv("PATH");
  for (const auto& dir : Split(path ? path : "/bin:/usr/bin", ':')) {
    // An empty entry is the current folder, as the search in posix_spawnp.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<void> StartDetached(const std::string& tool, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;
  resetSignals(&attr, &flags);
  closeOthers(&fa, &flags);
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, tool.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(startError(tool, rc));
  // Reaped by a thread of its own, so the caller never waits and no zombie
  // is left; SIGCHLD keeps its default, which every other wait relies on.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

ExecResult Exec(const std::string& tool, const std::vector<std::string>& args,
                const ExecOptions& opts) {
  ExecResult res;
  int out[2];
  if (cloexecPipe(out) != 0) {
    res.error = Format("exec: %s: %s", tool.c_str(), sysReason(errno).c_str());
    return res;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (opts.merge_stderr) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;
  resetSignals(&attr, &flags);
  closeOthers(&fa, &flags);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The C locale for tools whose output is parsed: LC_ALL overrides every
  // other locale variable.
  static char c_locale[] = "LC_ALL=C";
  std::vector<char*> env;
  if (opts.c_locale) {
    for (char** e = environ; *e != nullptr; e++) {
      if (strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
    }
    env.push_back(c_locale);
    env.push_back(nullptr);
  }

  pid_t pid;
  int rc = posix_spawnp(&pid, tool.c_str(), &fa, &attr, argv.data(),
                        opts.c_locale ? env.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    res.error = startError(tool, rc);
    return res;
  }

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  bool killed = false;
  bool overflow = false;
  char buf[65536];
  for (;;) {
    int wait_ms = -1;
    if (opts.timeout_ms > 0 && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    struct pollfd pfd {
      out[0], POLLIN, 0
    };
    int n = poll(&pfd, 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      // Time is up: kill the child; its pipe closes once it (and anything it
      // started that kept the pipe) is gone or we stop reading.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (r == 0) break;
    if (res.output.size() + static_cast<size_t>(r) > opts.max_output) {
      res.output.append(buf, opts.max_output - res.output.size());
      kill(pid, SIGKILL);
      overflow = true;
      break;
    }
    res.output.append(buf, static_cast<size_t>(r));
  }
  close(out[0]);
  int status = 0;
  if (opts.timeout_ms > 0 && !killed && !overflow) {
    // The child closed its output but may still run: keep to the time limit.
    for (;;) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
        killed = true;
        waitpid(pid, &status, 0);
        break;
      }
      usleep(5000);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (overflow) {
    res.error = Format("output exceeds %zu bytes", opts.max_output);
  } else if (killed) {
    res.error = "signal: killed";
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    res.error = ExitText(status);
  }
  if (opts.trim) res.output = Trim(res.output);
  return res;
}

}  // namespace tarvolk::util
