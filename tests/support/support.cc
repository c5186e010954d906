/*
 * Builds the surroundings a test runs in and takes them down again: temporary folders, environment
 * variables, fake tools, child processes and files. The scoped types make their change in the
 * constructor and undo it in the destructor, so objects that set the same variable must end in
 * reverse order. FakeTools writes shell scripts that log their arguments beside themselves, and
 * Calls reads those logs back. RunTarvolk copies the current environment into its child, so the
 * homes and fakes meant for that child must still be alive when it runs.
 */
#include "support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"

extern char** environ;

namespace tarvolk::testing {

namespace {

// The tests of the Mac behaviour run on Linux: every test binary (and the
// tarvolk it starts) uses the Mac's places unless a test names Linux's.
[[maybe_unused]] const bool kMacLayout = setenv("TARVOLK_PLATFORM", "macos", 1) == 0;

// An empty TMPDIR counts as unset. mkdtemp overwrites the six X's of `tmpl` in place, so
// "/tmp/tarvolk-tmp-XXXXXX" holds the name of the new folder afterwards.
std::string MakeTemp(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve /tmp links so paths compare equal to what the code computes.
  char real[PATH_MAX];
  if (realpath(tmpl.c_str(), real) != nullptr) return real;
  return tmpl;
}

// Removes the entry `name` of the folder `dir`, never following a link: a
// test may plant links to system folders in its tree, and a mode change or
// a walk through one would reach the link's target. Folders a test made
// unreadable or unwritable are opened by descriptor and given back the
// owner's rights first; only a folder (checked without following) ever has
// its mode changed.
void RemoveAt(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dir, name, 0);
    return;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir, name, flags);
  if (fd < 0 && errno == EACCES) {
    // Unreadable: the entry was a folder a moment ago and O_NOFOLLOW on the
    // retry refuses anything that replaced it by a link.
    fchmodat(dir, name, (st.st_mode & 07777) | 0700, 0);
    fd = openat(dir, name, flags);
  }
  if (fd < 0) return;
  struct stat now;
  // The name may have come to mean another folder between the fstatat and the openat. Device and
  // inode together identify the folder, so one that was swapped in keeps its mode and contents.
  if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    close(fd);
    return;
  }
  // A folder of mode 0555 opens at the first try, yet its entries cannot be unlinked without the
  // write bit; 0555 | 0700 gives 0755.
  fchmod(fd, (now.st_mode & 07777) | 0700);
  // On success the stream owns `fd` and closedir closes it; only the failure branch closes it
  // directly.
  if (DIR* d = fdopendir(fd)) {
    // The names are collected first because deleting entries during a readdir walk leaves it
    // unspecified what the walk still returns.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    for (const auto& n : names) RemoveAt(dirfd(d), n.c_str());
    closedir(d);
  } else {
    close(fd);
  }
  unlinkat(dir, name, AT_REMOVEDIR);
}

// Removes a test's temporary tree. The tree's own folder was made by
// mkdtemp, so it is a folder and not a link.
void RemoveTree(const std::string& path) { RemoveAt(AT_FDCWD, path.c_str()); }

std::string Join(const std::string& a, const std::string& b) { return util::JoinPath(a, b); }

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The value is copied into `old_`, since the setenv below may invalidate the pointer from
  // getenv.
  if (const char* v = getenv(name_.c_str())) old_ = v;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::ScopedEnv(std::string name, std::nullopt_t) : name_(std::move(name)) {
  if (const char* v = getenv(name_.c_str())) old_ = v;
  unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempHome::TempHome() : path_(MakeTemp("tarvolk-home-")), home_("HOME", path_) {}

// The tree goes while HOME still names it; `home_` is destroyed after this body and brings the old
// HOME back.
TempHome::~TempHome() { RemoveTree(path_); }

std::string TempHome::operator/(const std::string& rel) const { return Join(path_, rel); }

TempDir::TempDir() : path_(MakeTemp("tarvolk-tmp-")) {}
TempDir::~TempDir() { RemoveTree(path_); }
std::string TempDir::operator/(const std::string& rel) const { return Join(path_, rel); }

// `dir_` is declared before `path_`, so the folder exists when PATH is set, and PATH is restored
// before the folder is removed.
FakeTools::FakeTools() : path_("PATH", dir_.path() + ":/usr/bin:/bin") {}

FakeTools::~FakeTools() = default;

void FakeTools::AddScript(const std::string& name, const std::string& script) {
  std::string file = dir_ / name;
  std::string log = dir_ / (name + ".calls");
  std::ofstream f(file);
  // The shell's printf turns \036 into the control byte that ends a call. Running `tool -a b` logs
  // the lines "-a", "b" and that byte, which Calls returns as {"-a", "b"}; a call without
  // arguments logs the byte alone and becomes an empty list. An argument with a line break reads
  // back as two. Adding the same name again replaces the script but keeps its log.
  f << "#!/bin/sh\n"
    << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log << "'; done\n"
    << "printf '\\036\\n' >> '" << log << "'\n"
    << script << "\n";
  f.close();
  chmod(file.c_str(), 0755);
}

void AddFakeSystemctl(FakeTools& tools, const std::string& user_units,
                      const std::string& system_units, int user_status) {
  const std::string user = tools.dir() + "/systemctl.user.out";
  const std::string system = tools.dir() + "/systemctl.system.out";
  WriteText(user, user_units);
  WriteText(system, system_units);
  // The pattern matches on the first two arguments joined by a space. A bare `list-unit-files`
  // still matches, because the joined text then ends in that space. The user's listing is printed
  // even when its status is a failure.
  tools.AddScript("systemctl",
                  "case \"$1 $2\" in\n"
                  "  '--user list-unit-files') cat '" +
                      user + "'; exit " + std::to_string(user_status) +
                      " ;;\n"
                      "  'list-unit-files '*) cat '" +
                      system +
                      "' ;;\n"
                      "esac\nexit 0");
}

void FakeTools::Add(const std::string& name, const std::string& stdout_text, int status) {
  std::string out = dir_ / (name + ".out");
  // The text goes through a file and cat, so quotes, dollar signs and percent signs in it need no
  // shell escaping.
  WriteText(out, stdout_text);
  AddScript(name, "cat '" + out + "'\nexit " + std::to_string(status));
}

// A tool that was never called has no log and gives an empty list. Lines not yet followed by the
// end mark are left out.
std::vector<std::vector<std::string>> FakeTools::Calls(const std::string& name) const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream f(dir_ / (name + ".calls"));
  std::string line;
  std::vector<std::string> cur;
  while (std::getline(f, line)) {
    if (line == "\036") {  // the end of a call: an argument may be "--"
      calls.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(line);
    }
  }
  return calls;
}

namespace {

// Set in the child of RerunUnprivileged, which must run the test itself.
constexpr const char* kConfined = "TARVOLK_TEST_CONFINED";

// Runs this test binary's test `name` as root without the capabilities
// that override file permissions.
util::ExecResult RunTestConfined(const std::string& name) {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec)
    return util::ExecResult{.output = "", .error = "cannot find the test binary: " + ec.message()};
  // The child inherits this mark, and RerunUnprivileged returns false there, which keeps the test
  // from starting itself again without end.
  ScopedEnv marker(kConfined, "1");
  // The child runs the one test, whichever shard of the suite this is.
  ScopedEnv shards("GTEST_TOTAL_SHARDS", std::nullopt), shard("GTEST_SHARD_INDEX", std::nullopt);
  // User 0 regains on exec whatever the bounding and inheritable sets hold, so both are cut before
  // the test binary starts.
  return util::Exec("setpriv",
                    {"--bounding-set=-dac_override,-dac_read_search,-fowner", "--inh-caps=-all",
                     self, "--gtest_filter=" + name, "--gtest_color=no"},
                    util::ExecOptions{.merge_stderr = true, .timeout_ms = 0, .trim = false});
}

// Takes the capabilities that override file permissions out of this
// process (the owner's mode bits then bind root too).
bool DropOverrides() {
#ifdef __linux__
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  // These capabilities are numbers 1, 2 and 3, so the mask is 14 and lies in the first 32-bit
  // word; data[1] goes back as it was read.
  const uint32_t drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~drop;
  data[0].permitted &= ~drop;
  data[0].inheritable &= ~drop;
  return syscall(SYS_capset, &head, data) == 0;
#else
  // The group changes first, because after setuid the process may no longer change it.
  return setgid(65534) == 0 && setuid(65534) == 0;
#endif
}

}  // namespace

bool RerunUnprivileged() {
  if (geteuid() != 0 || getenv(kConfined) != nullptr) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  auto r = RunTestConfined(name);
  if (r.error.find("not found") != std::string::npos) {
    // GTEST_SKIP returns from the function it stands in without a value, so it needs a void lambda
    // inside this bool function.
    []() { GTEST_SKIP() << "no setpriv to drop root's overrides"; }();
    return true;
  }
  // Exit status 0 is not enough: a filter that matches no test also exits with 0. The test's own
  // OK line proves that it ran.
  if (!r.ok() || r.output.find("[       OK ] " + name) == std::string::npos) {
    if (r.ok() && r.output.find("[  SKIPPED ] " + name) != std::string::npos) {
      [&]() { GTEST_SKIP() << "skipped without root's overrides:\n" << r.output; }();
    } else {
      ADD_FAILURE() << "without root's overrides (" << r.error << "):\n" << r.output;
    }
  }
  return true;
}

RunResult RunTarvolk(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  TempDir tmp;
  // Output goes to files, not pipes, so the child can write any amount before it is read without
  // blocking.
  std::string out_path = tmp / "out", err_path = tmp / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> envs;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // An inherited entry that `env` overrides is left out, so the child does not get two entries
    // for one key.
    if (!env.contains(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // Pointers are taken only once `envs` is complete, as growing the vector could move the strings;
  // `argv` below follows the same order.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string bin = TARVOLK_BINARY;
  std::vector<std::string> argv_s = {bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  RunResult r;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by a signal is reported as a shell does: SIGKILL, number 9, gives 137. A failed spawn
  // leaves the status at -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadText(out_path);
  r.err = ReadText(err_path);
  return r;
}

void RunWithStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets the address of the caller's `fn`, which stays valid because the join below
  // comes before the return. An exception that leaves `fn` ends the whole process.
  if (pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)) != 0) {
    throw std::runtime_error("pthread_create failed");
  }
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

std::string InChild(const std::function<std::string()>& fn, bool as_nobody) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = "cannot drop root";
    if (!as_nobody || geteuid() != 0 || DropOverrides()) out = fn();
    (void)!write(fds[1], out.data(), out.size());
    // Unlike exit, this runs no atexit handlers and does not flush stdio buffers copied from the
    // parent, whose text would otherwise appear twice.
    _exit(0);
  }
  // The parent's write end must be closed, or the read loop would never see the end of the pipe.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "child failed";
  return out;
}

DescriptorLimit::DescriptorLimit(uint64_t n) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  old_ = rl.rlim_cur;
  // Only the soft limit moves; with the hard limit kept, the destructor can raise it again without
  // privileges.
  rl.rlim_cur = n;
  setrlimit(RLIMIT_NOFILE, &rl);
}

DescriptorLimit::~DescriptorLimit() {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = old_;
  setrlimit(RLIMIT_NOFILE, &rl);
}

void MakeDir(const std::string& path) {
  if (!util::MakeDirs(path, 0755)) throw std::runtime_error("mkdir " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  MakeDir(util::DirName(path));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

void WriteFile(const std::string& path, int64_t size, double age_days) {
  MakeDir(util::DirName(path));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::string chunk(65536, 'x');
  // A size of 100000 is written as 65536 and then 34464 bytes; a size of 0 leaves an empty file.
  for (int64_t left = size; left > 0;) {
    auto n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
    f.write(chunk.data(), n);
    left -= n;
  }
  // Closing flushes the buffer first, since a later write would reset the modification time that
  // SetAge gives.
  f.close();
  if (age_days > 0) SetAge(path, age_days);
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Symlink(const std::string& target, const std::string& link) {
  MakeDir(util::DirName(link));
  if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

void SetAge(const std::string& path, double age_days) {
  struct timeval tv[2];
  double t = static_cast<double>(time(nullptr)) - age_days * 86400.0;
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  // lutimes changes a symbolic link itself, not its target. Access and modification time both get
  // the value; 0.5 days is 43200 seconds back.
  lutimes(path.c_str(), tv);
}

bool PathExists(const std::string& path) { return util::Exists(path); }

void WritePlist(const std::string& path, const std::map<std::string, std::string>& keys,
                bool binary) {
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of each string node, so the one plist_free below releases them
  // all.
  for (const auto& [k, v] : keys) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
  char* data = nullptr;
  uint32_t len = 0;
  if (binary) {
    plist_to_bin(dict, &data, &len);
  } else {
    plist_to_xml(dict, &data, &len);
  }
  // The length is passed because a binary list contains zero bytes that would cut off a C string.
  WriteText(path, std::string(data, len));
  free(data);
  plist_free(dict);
}

}  // namespace tarvolk::testing

namespace tarvolk::testing {

void AddShellOsascript(FakeTools& tools) {
  std::string prompt_file = util::JoinPath(tools.dir(), "osascript.prompt");
  // The quoted 'PY' keeps the shell from expanding anything in the program, which Python reads
  // from standard input; `sys.argv` is then "-", "-e" and the script. `lit` decodes one literal
  // and returns the index after its closing quote, so "a\"b" becomes a"b, and the final index must
  // equal the script's length. The prompt is saved before the command runs, so it is there even
  // when the command fails.
  tools.AddScript("osascript",
                  "exec /usr/bin/python3 - \"$@\" <<'PY'\n"
                  "import subprocess, sys\n"
                  "def lit(s, i):\n"
                  "    if s[i] != '\"': sys.exit(2)\n"
                  "    i += 1\n"
                  "    out = []\n"
                  "    while s[i] != '\"':\n"
                  "        if s[i] == '\\\\':\n"
                  "            i += 1\n"
                  "            out.append({'n': '\\n', 't': '\\t', 'r': '\\r'}.get(s[i], s[i]))\n"
                  "        else:\n"
                  "            out.append(s[i])\n"
                  "        i += 1\n"
                  "    return ''.join(out), i + 1\n"
                  "if len(sys.argv) != 3 or sys.argv[1] != '-e': sys.exit(2)\n"
                  "s = sys.argv[2]\n"
                  "head = 'do shell script '\n"
                  "mid = ' with administrator privileges with prompt '\n"
                  "if not s.startswith(head): sys.exit(2)\n"
                  "cmd, i = lit(s, len(head))\n"
                  "if not s[i:].startswith(mid): sys.exit(2)\n"
                  "prompt, j = lit(s, i + len(mid))\n"
                  "if j != len(s): sys.exit(2)\n"
                  "open('" +
                      prompt_file +
                      "', 'w', encoding='utf-8').write(prompt)\n"
                      "r = subprocess.run(['/bin/sh', '-c', cmd], stdout=subprocess.PIPE,\n"
                      "                   stderr=subprocess.STDOUT)\n"
                      "sys.stdout.write(r.stdout.decode('utf-8', 'surrogateescape'))\n"
                      "sys.exit(r.returncode)\n"
                      "PY");
}

}  // namespace tarvolk::testing
