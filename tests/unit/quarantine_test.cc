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
#include <sys/xattr.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "clean/copy.h"
#include "clean/executor.h"
#include "clean/ledger.h"
#include "clean/remove.h"
#include "support/support.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/walk.h"

namespace tarvolk::clean {
namespace {

using model::Item;
using testing::MakeDir;
using testing::PathExists;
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

// A file system mounted in a private mount namespace of this process: a
// second volume that vanishes with the test process, at a temporary folder
// of its own or over a folder of the test (its Trash). Empty path (and the
// reason in why()) where that cannot be done.
class PrivateVolume {
 public:
  PrivateVolume() : PrivateVolume("", "tmpfs", "size=512m,mode=0755") {}
  PrivateVolume(const std::string& at, const char* type, const std::string& options)
      : at_(at.empty() ? dir_.path() : at) {
#ifdef __linux__
    static bool unshared = false;
    if (!unshared) {
      if (unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("unshare: ") + strerror(errno);
        return;
      }
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("mount --make-rprivate: ") + strerror(errno);
        return;
      }
      unshared = true;
    }
    if (mount(type, at_.c_str(), type, 0, options.c_str()) != 0) {
      why_ = std::string("mount ") + type + ": " + strerror(errno);
      return;
    }
    mounted_ = true;
#else
    (void)type;
    (void)options;
    why_ = "mount namespaces are a Linux facility";
#endif
  }
  ~PrivateVolume() {
#ifdef __linux__
    if (mounted_) umount2(at_.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
#endif
  }
  // Mounts the volume again, read-only or not; false where that fails.
  bool SetReadOnly(bool on) {
#ifdef __linux__
    return mounted_ &&
           mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
#else
    (void)on;
    return false;
#endif
  }
  // The mount point, or "" when there is none.
  std::string path() const { return mounted_ ? at_ : ""; }
  const std::string& why() const { return why_; }

 private:
  TempDir dir_;
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

// Sets the extended attribute `name` of `path`, not following a link: 0 or
// the errno value.
int TrySetAttr(const std::string& path, const std::string& name, const std::string& value) {
#ifdef __APPLE__
  int r = setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW);
#else
  int r = lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
#endif
  return r == 0 ? 0 : errno;
}

void SetAttr(const std::string& path, const std::string& name, const std::string& value) {
  int e = TrySetAttr(path, name, value);
  ASSERT_EQ(e, 0) << path << " " << name << ": " << strerror(e);
}

// The extended attributes of `path` (not following a link), "name=value"
// one after the other in name order.
std::string Attrs(const std::string& path) {
  char names[65536], value[65536];
#ifdef __APPLE__
  ssize_t n = listxattr(path.c_str(), names, sizeof names, XATTR_NOFOLLOW);
#else
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
#endif
  std::set<std::string> sorted;
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(names + i)) + 1) {
    sorted.insert(names + i);
  }
  std::string out;
  for (const auto& a : sorted) {
#ifdef __APPLE__
    ssize_t k = getxattr(path.c_str(), a.c_str(), value, sizeof value, 0, XATTR_NOFOLLOW);
#else
    ssize_t k = lgetxattr(path.c_str(), a.c_str(), value, sizeof value);
#endif
    std::string v(value, static_cast<size_t>(k > 0 ? k : 0));
    if (v.size() > 40)
      v = std::to_string(v.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(v));
    out += " " + a + "=" + v;
  }
  return out;
}

// What a tree holds, entry by entry (path relative to its top): type,
// permission bits, modification time, the content of files or the target
// of links, extended attributes, and for a file with several names their
// number and the first of them met.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> out;
  std::map<ino_t, std::string> first_name;  // of files with several names
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                         const std::string& rel) {
    auto names = util::ListDir(dir);
    if (!names) return;
    for (const auto& n : *names) {
      std::string p = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      std::string v = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtime);
      if (S_ISDIR(st.st_mode)) {
        out[r] = "dir " + v;
        walk(p, r);
      } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t k = readlink(p.c_str(), buf, sizeof buf);
        out[r] = "link " + v.substr(v.find(' ') + 1) + " " +
                 std::string(buf, static_cast<size_t>(k > 0 ? k : 0));
      } else if (S_ISFIFO(st.st_mode)) {
        out[r] = "fifo " + v;
      } else if (S_ISREG(st.st_mode)) {
        out[r] = "file " + v + " " + ReadText(p);
      } else {
        out[r] = "other";
      }
      out[r] += Attrs(p);
      if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        auto [it, first] = first_name.try_emplace(st.st_ino, r);
        out[r] += " names " + std::to_string(st.st_nlink) + (first ? "" : " with " + it->second);
      }
    }
  };
  walk(top, "");
  return out;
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
  PrivateVolume vol;
  const std::string long_name(60, 'd');  // 2,000 levels of it pass PATH_MAX many times
  struct Row {
    const char* what;
    int levels;
    std::string name;
    bool other_volume;
    Mode mode;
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
    if (r.mode == kQuarantine && !r.trash) {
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
  PrivateVolume vol;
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
  auto before = Snapshot(app);
  struct stat top_before;
  ASSERT_EQ(lstat(app.c_str(), &top_before), 0);

  Summary s = Clean({item(app, 10, "uninstall-app")}, kQuarantine, true, {vol.path()});
  ASSERT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  const std::string moved = s.QuarantineDir + "/Tool.app";
  EXPECT_EQ(Snapshot(moved), before);
  struct stat top_after;
  ASSERT_EQ(lstat(moved.c_str(), &top_after), 0);
  EXPECT_EQ(top_after.st_mode, top_before.st_mode);
  EXPECT_EQ(top_after.st_mtime, top_before.st_mtime);
  EXPECT_EQ(ReadText(moved + "/Contents/Frameworks/Kit.framework/Kit"), "kit");
  EXPECT_FALSE(PathExists(app));
  chmod((moved + "/Contents/Resources").c_str(), 0755);
}

// Quarantine onto another volume (a tmpfs over the Trash) carries what a
// copy used to drop: extended attributes of files, folders and links, and
// the names of a file with several names as names of one file.
TEST_F(QuarantineTest, CrossVolumeQuarantineCarriesAttributesAndHardLinks) {
  PrivateVolume trash(home / ".Trash", "tmpfs", "size=64m,mode=0700");
  if (trash.path().empty()) GTEST_SKIP() << "no second file system over the Trash: " << trash.why();
  WriteText(home / ".Trash/probe", "");
  if (int e = TrySetAttr(home / ".Trash/probe", "user.probe", "1"); e != 0) {
    GTEST_SKIP() << "this kernel's tmpfs keeps no user attributes (" << strerror(e)
                 << "); the ramfs row of CrossVolumeFailuresLeaveTheItemWhole "
                 << "shows that such an item fails whole";
  }
  ASSERT_EQ(unlink((home / ".Trash/probe").c_str()), 0);
  const bool root = geteuid() == 0;  // only root may give a link an attribute
  struct Row {
    const char* what;
    std::function<std::string()> plant;  // makes the item, returns its path
    std::string other_name;              // a name of the item outside it
  } rows[] = {
      {"file with Finder tags, info and a resource fork",
       [&] {
         std::string p = caches + "/Report.pdf";
         WriteText(p, "pdf");
         SetAttr(p, "user.xdg.tags", "red");
         SetAttr(p, "user.com.apple.FinderInfo", std::string(32, '\x01'));
         SetAttr(p, "user.com.apple.ResourceFork", std::string(3000, 'r'));
         return p;
       },
       ""},
      {"folder with attributes throughout and a pair of hard links",
       [&] {
         std::string d = caches + "/Project";
         WriteText(d + "/a.txt", "a");
         SetAttr(d + "/a.txt", "user.xdg.tags", "blue");
         MakeDir(d + "/sub");
         SetAttr(d + "/sub", "user.folder", "green");
         SetAttr(d, "user.top", "top");
         WriteText(d + "/h1", "shared");
         EXPECT_EQ(link((d + "/h1").c_str(), (d + "/sub/h2").c_str()), 0);
         SetAttr(d + "/h1", "user.linked", "both names");
         Symlink("a.txt", d + "/link");
         if (root) SetAttr(d + "/link", "trusted.link", "of the link");
         return d;
       },
       ""},
      {"file whose other name lies outside the item",
       [&] {
         std::string p = caches + "/one.bin";
         WriteText(p, "both");
         EXPECT_EQ(link(p.c_str(), (outside / "other-name").c_str()), 0);
         return p;
       },
       outside / "other-name"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = r.plant();
    auto before = Snapshot(util::DirName(path));
    const std::string name = util::BaseName(path);
    Summary s = Clean({item(path, 1)}, kQuarantine, true, {});
    ASSERT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
    EXPECT_FALSE(PathExists(path));
    const std::string copy = s.QuarantineDir + "/" + name;
    auto after = Snapshot(s.QuarantineDir);
    for (const auto& [rel, what] : before) {
      if (rel != name && !rel.starts_with(name + "/")) continue;
      if (r.other_name.empty()) {
        EXPECT_EQ(after[rel], what) << rel;
      } else {
        EXPECT_EQ(after[rel] + " names 2", what) << rel;  // the other name stays outside
        EXPECT_EQ(ReadText(r.other_name), "both");
      }
    }
    if (std::string(r.what).find("hard links") != std::string::npos) {
      struct stat h1, h2;
      ASSERT_EQ(lstat((copy + "/h1").c_str(), &h1), 0);
      ASSERT_EQ(lstat((copy + "/sub/h2").c_str(), &h2), 0);
      EXPECT_EQ(h1.st_ino, h2.st_ino);
      EXPECT_EQ(h1.st_nlink, 2u);
    }
    Summary gone = Clean({item(s.QuarantineDir, 1, "trash")}, kShred, true, {});
    EXPECT_EQ(gone.Removed, 1) << ::testing::PrintToString(gone.Errors);
  }
}

// What cannot be carried, or a destination that fills up, fails the item
// and leaves it whole where it was: the source unchanged entry for entry,
// the partial copy gone, nothing reported as kept.
TEST_F(QuarantineTest, CrossVolumeFailuresLeaveTheItemWhole) {
  struct Row {
    const char* what;
    const char* trash_type;                         // a volume mounted over the Trash; null: the
    const char* trash_options;                      // source is on a volume of its own instead
    std::function<void(const std::string&)> plant;  // adds to the item
    rlim_t file_size_limit;                         // 0: none
    bool read_only_source;
    const char* message;
  } rows[] = {
      {"socket", nullptr, nullptr,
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
       0, false, "cannot carry a socket"},
      {"file over the size limit", nullptr, nullptr,
       [](const std::string& dir) { testing::WriteFile(dir + "/z-large", 256 * 1024); }, 64 * 1024,
       false, "file too large"},
      {"folder of 20 files larger than the Trash's volume", "tmpfs", "size=1m,mode=0700",
       [](const std::string& dir) {
         for (int i = 0; i < 20; i++) {
           testing::WriteFile(dir + "/f" + std::to_string(100 + i), 100 * 1024);
         }
       },
       0, false, "no space left on device"},
      {"attribute on a Trash volume that keeps none", "ramfs", "mode=0700",
       [](const std::string& dir) {
         WriteText(dir + "/tagged", "t");
         SetAttr(dir + "/tagged", "user.xdg.tags", "red");
       },
       0, false, "cannot carry the extended attribute user.xdg.tags of "},
      {"source on a read-only volume", nullptr, nullptr, [](const std::string&) {}, 0, true,
       "read-only file system"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::optional<PrivateVolume> trash, vol;
    if (r.trash_type) {
      trash.emplace(home / ".Trash", r.trash_type, r.trash_options);
    } else {
      vol.emplace();
    }
    const std::string mounted = trash ? trash->path() : vol->path();
    if (mounted.empty()) {
      std::cout << "[  SKIPPED ] " << r.what << ": no second file system ("
                << (trash ? trash->why() : vol->why()) << ")\n";
      continue;
    }
    const std::string base = trash ? caches : vol->path();
    const std::string src = base + "/proj";
    WriteText(src + "/a-small", "small");
    WriteText(src + "/m/inner", "inner");
    r.plant(src);
    if (r.read_only_source) {
      ASSERT_TRUE(vol->SetReadOnly(true)) << strerror(errno);
    }
    auto before = Snapshot(src);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    if (r.file_size_limit > 0) {
      struct rlimit lim = old;
      lim.rlim_cur = r.file_size_limit;
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    Summary s = Clean({item(src, 1, "custom")}, kQuarantine, true,
                      trash ? std::vector<std::string>{} : std::vector{base});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(s.Removed, 0);
    ASSERT_EQ(s.Failed, 1);
    ASSERT_EQ(s.Errors.size(), 1u);
    EXPECT_NE(s.Errors[0].find(r.message), std::string::npos) << s.Errors[0];
    EXPECT_EQ(s.Errors[0].find("copy kept"), std::string::npos) << s.Errors[0];
    EXPECT_EQ(s.Errors[0].find("partial copy left"), std::string::npos) << s.Errors[0];
    EXPECT_EQ(Snapshot(src), before);
    EXPECT_TRUE(s.QuarantineDir.empty()) << s.QuarantineDir;
    EXPECT_EQ(countQuarantineFolders(home / ".Trash"), 0);
    if (r.read_only_source) {
      ASSERT_TRUE(vol->SetReadOnly(false)) << strerror(errno);
    }
    ASSERT_EQ(Clean({item(src, 1, "custom")}, kShred, true, {base}).Failed, 0);
  }
}

// A writer adds files to the source while it is carried to another file
// system: each written file ends, whole, in the source or in the copy, and
// a move that fails leaves every file in the source.
TEST_F(QuarantineTest, CrossVolumeMoveKeepsFilesWrittenMeanwhile) {
  PrivateVolume vol;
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
      // Files keep appearing for as long as the move lasts, at a pace that
      // leaves the move most of the machine (unpaced, a slow machine's
      // move meets tens of thousands of them).
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  Summary s = Clean({item(src, 1, "custom")}, kQuarantine, true, {vol.path()});
  done = true;
  writer.join();
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(s.Removed + s.Failed, 1);
  // A failure found before anything was deleted leaves the item whole in
  // its place; one found while deleting keeps the whole copy as well.
  const bool kept = s.Failed == 1 && s.Errors[0].find("copy kept at ") != std::string::npos;
  if (s.Failed == 1 && !kept) {
    EXPECT_NE(s.Errors[0].find("changed while being moved"), std::string::npos) << s.Errors[0];
    EXPECT_TRUE(s.QuarantineDir.empty()) << s.QuarantineDir;
  }
  const std::string copy = s.QuarantineDir + "/proj";
  auto find = [&](const std::string& rel) {
    bool a = PathExists(src + "/" + rel),
         b = !s.QuarantineDir.empty() && PathExists(copy + "/" + rel);
    if (s.Removed == 1) {
      EXPECT_TRUE(!a && b) << rel;
    }
    if (s.Failed == 1 && !kept) {
      EXPECT_TRUE(a && !b) << rel;
    }
    EXPECT_TRUE(a || b) << rel;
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

// The status `st` as it reads after a change: a later change time.
struct stat Changed(struct stat st) {
#ifdef __APPLE__
  st.st_ctimespec.tv_sec++;
#else
  st.st_ctim.tv_sec++;
#endif
  return st;
}

// The ledger lets a source entry go only while it is what was copied; a
// file with several names is judged by its data and remaining names once
// this process deleted some of them.
TEST(CopyLedgerTest, LetsGoOnlyWhatWasCopied) {
  TempDir dir;
  WriteText(dir / "f", "data");
  struct stat file, folder;
  ASSERT_EQ(lstat((dir / "f").c_str(), &file), 0);
  ASSERT_EQ(lstat(dir.path().c_str(), &folder), 0);
  auto with = [](struct stat st, const std::function<void(struct stat&)>& f) {
    f(st);
    return st;
  };
  const struct stat two = with(file, [](struct stat& s) { s.st_nlink = 2; });
  const struct stat one_left = Changed(with(file, [](struct stat& s) { s.st_nlink = 1; }));
  struct Row {
    const char* what;
    struct stat copied;
    bool several_names;  // noted as a first copy
    int deleted;         // names this process deleted
    struct stat now;
    bool want;
  } rows[] = {
      {"never copied", file, false, 0, with(file, [](struct stat& s) { s.st_ino++; }), false},
      {"unchanged file", file, false, 0, file, true},
      {"file changed since", file, false, 0, Changed(file), false},
      {"same number on another volume", file, false, 0,
       with(file, [](struct stat& s) { s.st_dev++; }), false},
      {"unchanged folder", folder, false, 0, folder, true},
      {"folder whose entries changed", folder, false, 0, Changed(folder), false},
      {"folder after a deletion below it", folder, false, 1, Changed(folder), false},
      {"other name, one deleted", two, true, 1, one_left, true},
      {"other name, one deleted, data grown", two, true, 1,
       with(one_left, [](struct stat& s) { s.st_size++; }), false},
      {"other name, one deleted, a name added", two, true, 1, Changed(two), false},
      {"other name, none deleted, changed", two, true, 0, Changed(two), false},
  };
  for (const auto& r : rows) {
    CopyLedger ledger;
    ledger.copied(r.copied);
    if (r.several_names) ledger.firstCopied(r.copied, "x", r.copied);
    for (int i = 0; i < r.deleted; i++) ledger.deleting(r.copied);
    EXPECT_EQ(ledger.unchanged(r.now), r.want) << r.what;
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

// Emptying the Trash beside a quarantine folder that another run is still
// filling: the freed figure counts what goes, not the folder that stays,
// in the dry run and applied, in either mode.
TEST_F(QuarantineTest, AnEmptyingBesideABusyQuarantineCountsOnlyWhatGoes) {
  const std::string trash = home / ".Trash";
  const std::string busy = trash + "/tarvolk-20300101-000000";
  struct Row {
    Mode mode;
    bool apply;
  } rows[] = {{kShred, true}, {kQuarantine, true}, {kShred, false}, {kQuarantine, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(ModeName(r.mode)) + (r.apply ? " applied" : " dry run"));
    testing::WriteFile(trash + "/old.zip", 1000);
    testing::WriteFile(trash + "/tarvolk-20200101-000000/earlier", 200);
    testing::WriteFile(busy + "/moved-in", 300);
    QuarantineFolder held(busy);
    ASSERT_TRUE(held.Open());
    EXPECT_EQ(countQuarantineFolders(trash), 1);
    EXPECT_EQ(busyQuarantineBytes(trash), 300);
    const int64_t size = util::DirSize(trash).bytes;
    Summary s = Clean({item(trash, size, "trash")}, r.mode, r.apply, {});
    EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
    EXPECT_EQ(s.Freed, size - 300);
    EXPECT_EQ(util::DirSize(busy + "/moved-in").bytes, 300);
    EXPECT_EQ(PathExists(trash + "/old.zip"), !r.apply);
  }
  // Released, the folder is an earlier one like any other.
  EXPECT_EQ(countQuarantineFolders(trash), 2);
  EXPECT_EQ(busyQuarantineBytes(trash), 0);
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
    auto trash_before = Snapshot(trash);
    tools.AddScript("osascript", "B='" + bundle + "'; " + r.script);
    QuarantineFolder folder(q);
    auto got = finderQuarantine(bundle, folder);
    if (r.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(got.error().message.starts_with(
          "finder delete succeeded but bundle not found in Trash: " + trash + "/Foo.app"))
          << got.error().message;
      EXPECT_EQ(Snapshot(trash), trash_before);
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
