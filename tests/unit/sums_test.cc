// Sizes are summed without overflow: sparse files of a few EiB make the
// sums stop at the largest figure instead of wrapping to a small or
// negative one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "inventory/largefiles.h"
#include "model/model.h"
#include "scan/scan.h"
#include "support/support.h"
#include "util/fs.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using testing::TempDir;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kEiB4 = int64_t{1} << 62;

TEST(Sums, SaturateInsteadOfWrapping) {
  EXPECT_EQ(util::AddSat(kEiB4, kEiB4), kMax);
  EXPECT_EQ(util::AddSat(kMax, 1), kMax);
  EXPECT_EQ(util::AddSat(5, 7), 12);
  EXPECT_EQ(util::AddSat(-kMax, -5), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(util::MulSat(kEiB4, 3), kMax);
  std::atomic<int64_t> shared{kEiB4};
  util::AddSat(shared, kEiB4);
  EXPECT_EQ(shared.load(), kMax);

  using model::Item;
  EXPECT_EQ(model::UniqueSize({Item{"/a", kEiB4, 1, "", "", ""}, Item{"/b", kEiB4, 1, "", "", ""}}),
            kMax);
}

// Runs `check` in a child process with a tmpfs of its own mounted on a
// temporary folder (ext4 and most disks cap a file far below an EiB);
// "skip" when no such mount can be made here.
std::string InSparseTree(const std::function<std::string(const std::string& root)>& check) {
  TempDir t;
  return testing::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tarvolk-sparse", t.path().c_str(), "tmpfs", 0, "size=16m") != 0) {
      return std::string("skip");
    }
    std::string out = check(t.path());
    umount(t.path().c_str());
    return out;
  });
}

bool Sparse(const std::string& path, int64_t size) {
  testing::MakeDir(path.substr(0, path.rfind('/')));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ftruncate(fd, size) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

TEST(Sums, SparseExbibyteFiles) {
  std::string out = InSparseTree([](const std::string& root) {
    std::ostringstream bad;
    // Three 4 EiB files in one folder, two more in another.
    for (const char* f : {"/a/1", "/a/2", "/a/3", "/b/1", "/b/2"}) {
      if (!Sparse(root + f, kEiB4)) return std::string("cannot make ") + f;
    }
    for (int threads : {1, 4}) {
      auto sc = util::DirSize(root, threads);
      if (sc.bytes != kMax || sc.files != 5) {
        bad << "DirSize threads " << threads << ": " << sc.bytes << " " << sc.files << "\n";
      }
    }
    auto lens = inventory::SpaceLens(root, 20, 2);
    if (lens.total != kMax) bad << "lens total " << lens.total << "\n";
    for (const auto& it : lens.items) {
      if (it.Size < 0) bad << "lens item " << it.Path << " " << it.Size << "\n";
    }
    // The Trash of a home on the tmpfs.
    setenv("HOME", root.c_str(), 1);
    rename((root + "/a").c_str(), (root + "/.Trash").c_str());
    scan::Options opts;
    opts.Categories = {"trash"};
    auto items = scan::Run(opts);
    if (items.size() != 1 || items[0].Size != kMax || items[0].Files != 3) {
      bad << "trash: " << items.size() << " items\n";
    }
    std::string s = bad.str();
    return s.empty() ? std::string("ok") : s;
  });
  if (out == "skip")
    GTEST_SKIP() << "no tmpfs of our own here (needs unshare -m and mount as root)";
  EXPECT_EQ(out, "ok");
}

}  // namespace
}  // namespace tarvolk
