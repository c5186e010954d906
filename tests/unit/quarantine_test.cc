// Quarantine and removal under stress: trees deeper than any stack or
// descriptor budget, moves to another file system with a writer busy in the
// source, names at the file-name limit, squatters on the run's folder name,
// the Finder putting a bundle elsewhere, and Trash emptying racing a
// quarantine run. Every row runs in a temporary home whose canaries are
// compared byte for byte afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "clean/copy.h"
#include "clean/executor.h"
#include "clean/remove.h"
#include "support/support.h"
#include "support/trees.h"
#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::clean {
namespace {

using model::Item;
using testing::MakeDir;
using testing::PathExists;
using testing::PrivateTmpfs;
using testing::ReadText;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteText;

// Runs `f` on a thread with a 512 KiB stack, the size macOS gives
// secondary threads.
void OnSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t t;
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// The soft limit on open descriptors lowered to `n` for a scope.
class FdLimit {
 public:
  explicit FdLimit(rlim_t n) {
    getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = n;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  ~FdLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  struct rlimit old_;
};

// `levels` folders named `name`, one inside the other, below `top`, with a
// file "leaf" holding `content` at the bottom; made through descriptors,
// so the path may pass PATH_MAX.
void MakeDeep(const std::string& top, int levels, const std::string& name,
              const std::string& content) {
  MakeDir(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int f = openat(fd, "leaf", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(f);
  close(fd);
}

// The leaf's content at the bottom of a MakeDeep tree; "" when unreachable.
std::string ReadDeep(const std::string& top, int levels, const std::string& name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; i++) {
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(fd);
    fd = next;
  }
  if (fd < 0) return "";
  int f = openat(fd, "leaf", O_RDONLY);
  close(fd);
  if (f < 0) return "";
  char buf[256];
  ssize_t n = read(f, buf, sizeof buf);
  close(f);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Every test has canaries outside the roots that must survive every row.
class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(home / "Documents/canary.txt", "keep me");
    WriteText(outside / "canary.txt", "keep me too");
    WriteText(home / ".Trash/old-canary", "old");  // only a Trash emptying may take it
    MakeDir(caches);
  }
  void TearDown() override { CheckCanaries(); }
  void CheckCanaries() {
    EXPECT_EQ(ReadText(home / "Documents/canary.txt"), "keep me");
    EXPECT_EQ(ReadText(outside / "canary.txt"), "keep me too");
  }
  Item item(const std::string& path, int64_t size = 1, const std::string& cat = "user-caches") {
    return Item{path, size, 0, cat, "", ""};
  }

  TempHome home;
  TempDir outside;
  std::string caches = home / "Library/Caches";
};

// Removal and copy walk any depth with a small stack and few descriptors.
TEST_F(QuarantineTest, DeepTreesAreRemovedAndMovedWhole) {
  PrivateTmpfs vol;
  const std::string long_name(60, 'd');  // 2,000 levels of it pass PATH_MAX many times
  struct Row {
    const char* what;
    int levels;
    std::string name;
    bool other_volume;
    const char* mode;
    bool trash;
  } rows[] = {
      {"shred 2000 levels", 2000, "d", false, kShred, false},
      {"shred past PATH_MAX", 2000, long_name, false, kShred, false},
      {"quarantine past PATH_MAX", 2000, long_name, false, kQuarantine, false},
      {"copy to another volume, 2000 levels", 2000, "d", true, kQuarantine, false},
      {"copy to another volume past PATH_MAX", 2000, long_name, true, kQuarantine, false},
      {"empty a Trash holding 300 levels", 300, "d", false, kShred, true},
      {"empty a Trash holding 2000 levels", 2000, long_name, false, kQuarantine, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.other_volume && vol.path().empty()) {
      std::cout << "[  SKIPPED ] " << r.what << ": no second file system (" << vol.why() << ")\n";
      continue;
    }
    const std::string base = r.other_volume ? vol.path() : caches;
    const std::string top = r.trash ? home / ".Trash/deep" : base + "/deep";
    MakeDeep(top, r.levels, r.name, "bottom");
    std::vector<Item> items = {r.trash ? item(home / ".Trash", 1, "trash") : item(top, 1)};
    std::vector<std::string> extra =
        r.other_volume ? std::vector{vol.path()} : std::vector<std::string>{};
    Summary s;
    {
      FdLimit limit(64);
      OnSmallStack([&] { s = Clean(items, r.mode, true, extra); });
    }
    EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
    EXPECT_FALSE(PathExists(top));
    if (r.mode == std::string(kQuarantine) && !r.trash) {
      EXPECT_EQ(ReadDeep(s.QuarantineDir + "/deep", r.levels, r.name), "bottom");
      Summary gone = Clean({item(s.QuarantineDir, 1, "trash")}, kShred, true, {});
      EXPECT_EQ(gone.Removed, 1) << ::testing::PrintToString(gone.Errors);
    }
    if (r.trash) {
      EXPECT_FALSE(PathExists(home / ".Trash/old-canary"));
    }
    WriteText(home / ".Trash/old-canary", "old");
    CheckCanaries();
  }
}

// Moving to another file system carries a bundle as it is: links as links
// (a framework's Versions/Current), FIFOs as FIFOs, permission bits and
// times of files and folders alike, and takes the source away.
TEST_F(QuarantineTest, CrossVolumeMoveCarriesTheTreeAsItIs) {
  PrivateTmpfs vol;
  if (vol.path().empty()) GTEST_SKIP() << "no second file system: " << vol.why();
  const std::string app = vol.path() + "/Tool.app";
  const std::string fw = app + "/Contents/Frameworks/Kit.framework";
  WriteText(app + "/Contents/MacOS/tool", "binary");
  chmod((app + "/Contents/MacOS/tool").c_str(), 0755);
  WriteText(app + "/Contents/Info.plist", "plist");
  chmod((app + "/Contents/Info.plist").c_str(), 0640);
  WriteText(fw + "/Versions/A/Kit", "kit");
  Symlink("A", fw + "/Versions/Current");
  Symlink("Versions/Current/Kit", fw + "/Kit");
  Symlink(outside / "canary.txt", app + "/Contents/outside-link");
  ASSERT_EQ(mkfifo((app + "/Contents/pipe").c_str(), 0620), 0);
  MakeDir(app + "/Contents/Empty");
  MakeDir(app + "/Contents/Resources");
  WriteText(app + "/Contents/Resources/.hidden", "h");
  chmod((app + "/Contents/Resources").c_str(), 0555);
  // Old times everywhere, folders last (filling a folder changes its time).
  for (const char* rel :
       {"Contents/MacOS/tool", "Contents/Info.plist", "Contents/pipe",
        "Contents/Frameworks/Kit.framework/Versions/A/Kit", "Contents/Resources/.hidden",
        "Contents/Empty", "Contents/Resources", "Contents/MacOS",
        "Contents/Frameworks/Kit.framework/Versions/A",
        "Contents/Frameworks/Kit.framework/Versions", "Contents/Frameworks/Kit.framework",
        "Contents/Frameworks", "Contents", ""}) {
    struct timespec ts[2] = {{1000000000, 0}, {1000000000 + static_cast<time_t>(strlen(rel)), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (app + (*rel ? "/" : "") + rel).c_str(), ts, 0), 0) << rel;
  }
  auto before = testing::TreeSnapshot(app);
  struct stat top_before;
  ASSERT_EQ(lstat(app.c_str(), &top_before), 0);

  Summary s = Clean({item(app, 10, "uninstall-app")}, kQuarantine, true, {vol.path()});
  ASSERT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  const std::string moved = s.QuarantineDir + "/Tool.app";
  EXPECT_EQ(testing::TreeSnapshot(moved), before);
  struct stat top_after;
  ASSERT_EQ(lstat(moved.c_str(), &top_after), 0);
  EXPECT_EQ(top_after.st_mode, top_before.st_mode);
  EXPECT_EQ(top_after.st_mtime, top_before.st_mtime);
  EXPECT_EQ(ReadText(moved + "/Contents/Frameworks/Kit.framework/Kit"), "kit");
  EXPECT_FALSE(PathExists(app));
  chmod((moved + "/Contents/Resources").c_str(), 0755);
}

// What cannot be carried fails the item; nothing exists nowhere afterwards:
// each entry is in the source or in the kept copy, whole.
TEST_F(QuarantineTest, CrossVolumeFailuresLoseNothing) {
  PrivateTmpfs vol;
  if (vol.path().empty()) GTEST_SKIP() << "no second file system: " << vol.why();
  struct Row {
    const char* what;
    std::function<void(const std::string&)> plant;  // adds the entry that fails
    const char* message;
  } rows[] = {
      {"socket",
       [](const std::string& dir) {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un a {};
         a.sun_family = AF_UNIX;
         std::string p = dir + "/z.sock";
         ASSERT_LT(p.size(), sizeof a.sun_path);
         memcpy(a.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       "cannot carry a socket"},
      {"file over the size limit",
       [](const std::string& dir) { testing::WriteFile(dir + "/z-large", 256 * 1024); }, "write "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string src = vol.path() + "/proj";
    WriteText(src + "/a-small", "small");
    WriteText(src + "/m/inner", "inner");
    r.plant(src);
    auto before = testing::TreeSnapshot(src);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &lim);
    Summary s = Clean({item(src, 1, "custom")}, kQuarantine, true, {vol.path()});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_EQ(s.Failed, 1);
    ASSERT_EQ(s.Errors.size(), 1u);
    EXPECT_NE(s.Errors[0].find(r.message), std::string::npos) << s.Errors[0];
    EXPECT_NE(s.Errors[0].find("copy kept at "), std::string::npos) << s.Errors[0];
    ASSERT_FALSE(s.QuarantineDir.empty());  // the kept copy's folder is named
    const std::string copy = s.QuarantineDir + "/proj";
    auto in_src = testing::TreeSnapshot(src), in_copy = testing::TreeSnapshot(copy);
    for (const auto& [rel, what] : before) {
      if (what.starts_with("dir")) continue;  // folders may be in both
      bool here = in_src.count(rel) > 0, there = in_copy.count(rel) > 0;
      EXPECT_NE(here, there) << rel;
      if (what.starts_with("file")) {
        EXPECT_EQ(here ? in_src[rel] : in_copy[rel], what) << rel;
      }
    }
    EXPECT_EQ(ReadText(copy + "/a-small"), "small");
    ASSERT_EQ(Clean({item(src, 1, "custom")}, kShred, true, {vol.path()}).Failed, 0);
    ASSERT_EQ(Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {}).Failed, 0);
  }
}

// A writer adds files to the source while it is carried to another file
// system: each written file ends, whole, in the source or in the copy.
TEST_F(QuarantineTest, CrossVolumeMoveKeepsFilesWrittenMeanwhile) {
  PrivateTmpfs vol;
  if (vol.path().empty()) GTEST_SKIP() << "no second file system: " << vol.why();
  const std::string src = vol.path() + "/proj";
  const std::string staging = vol.path() + "/staging";
  MakeDir(staging);
  for (int d = 0; d < 10; d++) {
    for (int i = 0; i < 300; i++) {
      WriteText(src + "/d" + std::to_string(d) + "/f" + std::to_string(i), "orig");
    }
  }
  std::atomic<bool> done{false};
  std::vector<std::string> written;
  std::thread writer([&] {
    for (int n = 0; !done && n < 100000; n++) {
      // Written whole elsewhere, then linked in: a file appears complete.
      std::string tmp = staging + "/w" + std::to_string(n);
      WriteText(tmp, "new " + std::to_string(n));
      std::string dst = src + "/d" + std::to_string(n % 10) + "/new" + std::to_string(n);
      if (rename(tmp.c_str(), dst.c_str()) == 0) written.push_back(dst.substr(src.size() + 1));
    }
  });
  Summary s = Clean({item(src, 1, "custom")}, kQuarantine, true, {vol.path()});
  done = true;
  writer.join();
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(s.Removed + s.Failed, 1);
  if (s.Failed == 1) {
    EXPECT_NE(s.Errors[0].find("copy kept at "), std::string::npos) << s.Errors[0];
  }
  const std::string copy = s.QuarantineDir + "/proj";
  auto find = [&](const std::string& rel) {
    bool a = PathExists(src + "/" + rel), b = PathExists(copy + "/" + rel);
    EXPECT_NE(a, b) << rel;
    return ReadText((a ? src : copy) + "/" + rel);
  };
  for (const auto& rel : written) {
    std::string n = rel.substr(rel.rfind("/new") + 4);
    EXPECT_EQ(find(rel), "new " + n) << rel;
  }
  for (int d = 0; d < 10; d++) {
    for (int i = 0; i < 300; i++) {
      EXPECT_EQ(find("d" + std::to_string(d) + "/f" + std::to_string(i)), "orig");
    }
  }
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Colliding names at the file-name limit get a counter by losing stem bytes
// (whole characters); a run's folder name squatted by a file or a link is
// passed over for the next free one.
TEST_F(QuarantineTest, NamesAtTheLimitAndSquattedFolders) {
  std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 125; i++) accents += e_acute;
  struct Row {
    const char* what;
    std::string name;
    std::function<void(const std::string& qdir)> squat;
  } rows[] = {
      {"255-byte name", std::string(251, 'x') + ".txt", nullptr},
      {"254 bytes of two-byte characters", accents + ".txt", nullptr},
      {"255-byte name without extension", std::string(255, 'y'), nullptr},
      {"extension as long as the name", "." + std::string(254, 'z'), nullptr},
      {"file on the folder name", "a.txt", [](const std::string& q) { WriteText(q, "squatter"); }},
      {"link to a folder on the folder name", "a.txt",
       [this](const std::string& q) { Symlink(outside.path(), q); }},
      {"dangling link on the folder name", "a.txt",
       [](const std::string& q) { Symlink("/nonexistent/x", q); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> squatted;
    if (r.squat) {
      time_t now = time(nullptr);
      for (time_t t = now; t <= now + 2; t++) {
        r.squat(quarantineDir(t));
        squatted.push_back(quarantineDir(t));
      }
    }
    WriteText(caches + "/one/" + r.name, "first");
    WriteText(caches + "/two/" + r.name, "second");
    Summary s = Clean({item(caches + "/one/" + r.name), item(caches + "/two/" + r.name)},
                      kQuarantine, true, {});
    ASSERT_EQ(s.Removed, 2) << ::testing::PrintToString(s.Errors);
    auto names = util::ListDir(s.QuarantineDir).value();
    ASSERT_EQ(names.size(), 2u);
    std::set<std::string> contents;
    for (const auto& n : names) {
      EXPECT_LE(n.size(), 255u) << n;
      EXPECT_TRUE(ValidUtf8(n)) << n;
      contents.insert(ReadText(s.QuarantineDir + "/" + n));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    EXPECT_TRUE(std::find(names.begin(), names.end(), r.name) != names.end());
    for (const auto& q : squatted) {
      EXPECT_NE(s.QuarantineDir, q);
      struct stat st;
      EXPECT_EQ(lstat(q.c_str(), &st), 0) << q;  // the squatter stays as it was
    }
    if (!squatted.empty()) {
      EXPECT_TRUE(util::BaseName(s.QuarantineDir).starts_with(util::BaseName(squatted[0])) ||
                  util::BaseName(s.QuarantineDir).starts_with(util::BaseName(squatted[1])))
          << s.QuarantineDir;
      EXPECT_EQ(ReadText(outside / "canary.txt"), "keep me too");
      EXPECT_EQ(util::ListDir(outside.path()).value(), std::vector<std::string>{"canary.txt"});
    }
    // Clear the Trash for the next row (the old canary comes back).
    ASSERT_EQ(Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {}).Failed, 0);
    WriteText(home / ".Trash/old-canary", "old");
    CheckCanaries();
  }
}

// Emptying the Trash leaves the quarantine folder a run is still filling,
// whether the run is a thread of this process or another process, and a run
// that quarantined nothing leaves a folder of the same second that another
// run holds.
TEST_F(QuarantineTest, QuarantineFoldersInUseAreNeverEmptiedAway) {
  const std::string q = home / ".Trash/tarvolk-20300101-000000";
  const std::string idle = home / ".Trash/tarvolk-20200101-000000";
  struct Row {
    const char* what;
    bool other_process;
  } rows[] = {{"held by a run of this process", false}, {"held by another process", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    WriteText(q + "/moved-in", "recoverable");
    WriteText(idle + "/older", "older");
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    std::unique_ptr<QuarantineFolder> held;
    pid_t child = -1;
    if (r.other_process) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int fd = open(q.c_str(), O_RDONLY | O_DIRECTORY);
        flock(fd, LOCK_SH);
        char c = 'x';
        (void)!write(from_child[1], &c, 1);
        (void)!read(to_child[0], &c, 1);
        _exit(0);
      }
      char c;
      ASSERT_EQ(read(from_child[0], &c, 1), 1);
    } else {
      held = std::make_unique<QuarantineFolder>(q);
      ASSERT_TRUE(held->Open());
    }
    // Another run of the same second that quarantined nothing.
    QuarantineFolder(q).RemoveIfUnused();
    Summary s = Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {});
    EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
    EXPECT_EQ(ReadText(q + "/moved-in"), "recoverable");
    EXPECT_FALSE(PathExists(idle));
    EXPECT_FALSE(PathExists(home / ".Trash/old-canary"));
    // Nor may another item of a run take it.
    s = Clean({item(q, 1, "trash")}, kShred, true, {});
    EXPECT_EQ(s.Failed, 1);
    EXPECT_EQ(ReadText(q + "/moved-in"), "recoverable");
    if (r.other_process) {
      char c = 'x';
      ASSERT_EQ(write(to_child[1], &c, 1), 1);
      int status;
      waitpid(child, &status, 0);
    } else {
      held.reset();
    }
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    // Released: the next emptying takes it.
    s = Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {});
    EXPECT_EQ(s.Removed, 1);
    EXPECT_FALSE(PathExists(q));
    WriteText(home / ".Trash/old-canary", "old");
    CheckCanaries();
  }
}

// A Trash emptying started while a quarantine clean of a few thousand files
// runs leaves every counted item in its quarantine folder.
TEST_F(QuarantineTest, TrashEmptyingDuringAQuarantineRunKeepsItsItems) {
  constexpr int kFiles = 4000;
  bool overlapped = false;
  for (int attempt = 0; attempt < 3 && !overlapped; attempt++) {
    std::vector<Item> items;
    for (int i = 0; i < kFiles; i++) {
      std::string p = caches + "/f" + std::to_string(i);
      WriteText(p, "content " + std::to_string(i));
      items.push_back(item(p, 1));
    }
    std::atomic<bool> run_done{false};
    Summary run;
    const time_t start = time(nullptr);
    std::thread t([&] {
      run = Clean(items, kQuarantine, true, {});
      run_done = true;
    });
    // Start emptying as soon as the run's folder exists.
    for (bool seen = false; !seen && !run_done;) {
      for (time_t at = start; at <= start + 2 && !seen; at++) {
        struct stat st;
        seen = lstat(quarantineDir(at).c_str(), &st) == 0;
      }
    }
    Summary emptied = Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {});
    overlapped = !run_done;  // the run still held its folder when the emptying ended
    t.join();
    EXPECT_EQ(emptied.Failed, 0) << ::testing::PrintToString(emptied.Errors);
    EXPECT_EQ(run.Failed, 0) << ::testing::PrintToString(run.Errors);
    if (overlapped) {
      ASSERT_EQ(run.Removed, kFiles);
      for (int i = 0; i < kFiles; i++) {
        ASSERT_EQ(ReadText(run.QuarantineDir + "/f" + std::to_string(i)),
                  "content " + std::to_string(i))
            << i;
      }
    }
    ASSERT_EQ(Clean({item(home / ".Trash", 1, "trash")}, kShred, true, {}).Failed, 0);
  }
  if (!overlapped) GTEST_SKIP() << "the run ended before the emptying three times";
}

// The Finder fallback files only the bundle it was asked about: the Trash
// entry with the bundle's device and inode, or the path the Finder reports;
// a look-alike name in the Trash is never taken.
TEST_F(QuarantineTest, FinderFallbackTakesOnlyTheSameBundle) {
  const std::string trash = home / ".Trash";
  const std::string q = home / ".Trash/tarvolk-20300101-000000";
  TempDir other_trash;
  struct Row {
    const char* what;
    std::string script;  // what the fake Finder does with BUNDLE
    std::string want;    // final path; "" for failure
  } rows[] = {
      {"moved under its own name", "mv \"$B\" '" + trash + "/Foo.app'", q + "/Foo.app"},
      {"renamed on a clash", "mv \"$B\" '" + trash + "/Foo 4.42.04 PM.app'",
       q + "/Foo 4.42.04 PM.app"},
      {"put in another volume's Trash and reported",
       "mv \"$B\" '" + other_trash.path() + "/Foo.app'; echo '" + other_trash.path() + "/Foo.app'",
       other_trash.path() + "/Foo.app"},
      {"put elsewhere without a word", "mv \"$B\" '" + other_trash.path() + "/Foo.app'", ""},
      {"left where it was", "true", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    testing::FakeTools tools;
    const std::string bundle = outside / "Apps/Foo.app";
    WriteText(bundle + "/Contents/Info.plist", "mine");
    // Look-alikes already in the Trash: same stem and extension.
    WriteText(trash + "/Foo 2.app/x", "unrelated 2");
    WriteText(trash + "/Foo copy.app/x", "unrelated copy");
    auto trash_before = testing::TreeSnapshot(trash);
    tools.AddScript("osascript", "B='" + bundle + "'; " + r.script);
    QuarantineFolder folder(q);
    auto got = finderQuarantine(bundle, folder);
    if (r.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(got.error().message.starts_with(
          "finder delete succeeded but bundle not found in Trash: " + trash + "/Foo.app"))
          << got.error().message;
      EXPECT_EQ(testing::TreeSnapshot(trash), trash_before);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, r.want);
      EXPECT_EQ(ReadText(*got + "/Contents/Info.plist"), "mine");
    }
    EXPECT_EQ(ReadText(trash + "/Foo 2.app/x"), "unrelated 2");
    EXPECT_EQ(ReadText(trash + "/Foo copy.app/x"), "unrelated copy");
    folder = QuarantineFolder("");
    for (const auto& p : {q, other_trash / "Foo.app", bundle}) {
      ASSERT_EQ(
          Clean({item(p, 1, "trash")}, kShred, true, {other_trash.path(), outside.path()}).Failed,
          0);
    }
    CheckCanaries();
  }
}

}  // namespace
}  // namespace tarvolk::clean
