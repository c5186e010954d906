#include "inventory/largefiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::inventory {
namespace {

using testing::MakeDir;
using testing::SetAge;
using testing::Symlink;
using testing::TempDir;
using testing::WriteFile;

constexpr int64_t kMB = 1 << 20;

std::set<std::string> Paths(const std::vector<model::Item>& items) {
  std::set<std::string> out;
  for (const auto& it : items) out.insert(it.Path);
  return out;
}

// A tree that shows every rule of the finder: the size and age limits and
// their edges, a big folder, links, hidden files and empty files.
class LargeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(t / "exact", 2 * kMB);               // exactly the size limit
    WriteFile(t / "under", 2 * kMB - 1);           // one byte short
    WriteFile(t / "old", 10, 30);                  // exactly 30 days old
    WriteFile(t / "almost-old", 10, 30 - 60.0 / 86400);  // a minute short of 30 days
    WriteFile(t / ".hidden/big", 3 * kMB);         // hidden folders are walked
    WriteFile(t / "empty-old", 0, 40);             // zero length, old
    for (int i = 0; i < 4; i++) WriteFile(t / ("bigdir/part" + std::to_string(i)), kMB);
    Symlink(t / "exact", t / "link-to-big");       // never counted nor listed
  }
  TempDir t;
};

TEST_F(LargeFilesTest, SizeAndAgeLimits) {
  struct {
    const char* name;
    int64_t minBytes;
    int days;
    std::set<std::string> want;
  } cases[] = {
      {"no limits", 0, 0, {}},
      {"negative limits", -1, -5, {}},
      {"size only", 2 * kMB, 0, {t / "exact", t / ".hidden/big"}},
      {"age only", 0, 30, {t / "old", t / "empty-old"}},
      {"either suffices", 2 * kMB, 30, {t / "exact", t / ".hidden/big", t / "old", t / "empty-old"}},
      {"files inside a big folder", kMB, 0,
       {t / "exact", t / "under", t / ".hidden/big", t / "bigdir/part0", t / "bigdir/part1",
        t / "bigdir/part2", t / "bigdir/part3"}},
  };
  for (const auto& c : cases) {
    int64_t calls = 0;
    auto items = LargeFilesProgress(t.path(), c.minBytes, c.days,
                                    [&](const std::string&, int64_t n) { EXPECT_EQ(n, ++calls); });
    EXPECT_EQ(Paths(items), c.want) << c.name;
    // Every regular file is reported, whatever the limits: 10 of them.
    EXPECT_EQ(calls, 10) << c.name;
    for (size_t i = 1; i < items.size(); i++) {
      EXPECT_GE(items[i - 1].Size, items[i].Size) << c.name;
    }
  }
}

TEST_F(LargeFilesTest, ItemFields) {
  auto items = LargeFiles(t.path(), 0, 30);
  ASSERT_EQ(items.size(), 2u);
  const auto& old = items[0];  // 10 bytes, before the empty one
  EXPECT_EQ(old.Path, t / "old");
  EXPECT_EQ(old.Size, 10);
  EXPECT_EQ(old.Files, 1);
  EXPECT_EQ(old.Category, "large-files");
  struct stat st;
  ASSERT_EQ(stat((t / "old").c_str(), &st), 0);
  EXPECT_EQ(old.Detail, "modified " + util::LocalDate(st.st_mtime));
  EXPECT_EQ(old.Confidence, "");
  EXPECT_EQ(items[1].Path, t / "empty-old");
  EXPECT_EQ(items[1].Size, 0);
}

TEST(LargeFiles, WalksDepthFirstInNameOrder) {
  TempDir t;
  // Byte order of names, not of whole paths: "a" and its contents come
  // before "a-b" although "a-b" < "a/x" as paths.
  for (const char* f : {"a-b", "a/x", "a/B", "B", "c/d/e"}) WriteFile(t / f, 1);
  std::vector<std::string> seen;
  LargeFilesProgress(t.path(), 0, 0, [&](const std::string& p, int64_t) { seen.push_back(p); });
  std::vector<std::string> want = {t / "B", t / "a/B", t / "a/x", t / "a-b", t / "c/d/e"};
  EXPECT_EQ(seen, want);
}

TEST(LargeFiles, RootThatIsALinkOrMissingGivesNothing) {
  TempDir t;
  WriteFile(t / "real/big", 3 * kMB);
  Symlink(t / "real", t / "link");
  int64_t calls = 0;
  auto count = [&](const std::string&, int64_t) { calls++; };
  EXPECT_TRUE(LargeFilesProgress(t / "link", 1, 0, count).empty());
  EXPECT_TRUE(LargeFilesProgress(t / "missing", 1, 0, count).empty());
  EXPECT_EQ(calls, 0);
}

TEST(LargeFiles, UnreadableFolderIsSkipped) {
  if (testing::RerunUnprivileged()) return;
  TempDir t;
  WriteFile(t / "locked/big", 3 * kMB);
  WriteFile(t / "open/big", 3 * kMB);
  chmod((t / "locked").c_str(), 0);
  EXPECT_EQ(Paths(LargeFiles(t.path(), kMB, 0)), std::set<std::string>{t / "open/big"});
}

struct Row {
  std::string path;
  int64_t size;
  int64_t files;
};

std::vector<Row> Rows(const std::vector<model::Item>& items) {
  std::vector<Row> out;
  for (const auto& it : items) {
    EXPECT_EQ(it.Category, "space-lens");
    EXPECT_EQ(it.Detail, "");
    out.push_back({it.Path, it.Size, it.Files});
  }
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return a.path == b.path && a.size == b.size && a.files == b.files;
}
void PrintTo(const Row& r, std::ostream* os) { *os << r.path << " " << r.size << " " << r.files; }

TEST(SpaceLens, DepthTwoRanksFoldersWithTheirEntries) {
  TempDir t;
  WriteFile(t / "folder/ten", 10);
  WriteFile(t / "folder/twenty", 20);
  auto lens = SpaceLens(t.path(), 20, 2);
  std::vector<Row> want = {
      {t / "folder", 30, 2}, {t / "folder/twenty", 20, 1}, {t / "folder/ten", 10, 1}};
  EXPECT_EQ(Rows(lens.items), want);
  EXPECT_EQ(lens.total, 30);
}

// A folder that can be listed but not searched: its entries are listed by
// name and type, its sub-folder with 0 bytes, its file (no metadata) not.
TEST(SpaceLens, DepthTwoListsAnUnsearchableFolderWithZero) {
  TempDir t;
  WriteFile(t / "closed/sub/x", 10);
  WriteFile(t / "closed/f", 20);
  WriteFile(t / "open/y", 5);
  chmod(t.path().c_str(), 0755);
  chmod((t / "closed").c_str(), 0444);
  std::string out = testing::InChild(
      [&] {
        std::string s;
        int64_t count = 0;
        auto lens =
            SpaceLensProgress(t.path(), 20, 2, [&](const std::string&, int64_t n) { count = n; });
        for (const auto& it : lens.items) {
          s += it.Path.substr(t.path().size()) + " " + std::to_string(it.Size) + "; ";
        }
        return s + "count " + std::to_string(count);
      },
      true);
  chmod((t / "closed").c_str(), 0755);
  EXPECT_EQ(out, "/open 5; /open/y 5; /closed 0; /closed/sub 0; count 5");
}

// root: big (100 B), mid/ (two files, 60 B, and deep/ with 5 B), small (1 B),
// a link to big, and 25 tiny files.
class SpaceLensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(t / "big", 100);
    WriteFile(t / "mid/a", 40);
    WriteFile(t / "mid/b", 15);
    WriteFile(t / "mid/deep/c", 5);
    WriteFile(t / "small", 1);
    Symlink(t / "big", t / "link");
    for (int i = 0; i < 25; i++) WriteFile(t / util::Format("tiny%02d", i), 0);
  }
  TempDir t;
};

TEST_F(SpaceLensTest, TopAndDepthSettle) {
  struct {
    int top, depth;
    size_t items;
    int64_t first_size;
  } cases[] = {
      {0, 1, 20, 100},  {-3, 1, 20, 100}, {100, 1, 28, 100}, {2, 1, 2, 100},
      {3, 0, 3, 100},   {3, 3, 3, 100},   {3, -1, 3, 100},   {100, 2, 31, 100},
  };
  for (const auto& c : cases) {
    auto lens = SpaceLens(t.path(), c.top, c.depth);
    EXPECT_EQ(lens.items.size(), c.items) << c.top << "/" << c.depth;
    EXPECT_EQ(lens.items.front().Size, c.first_size) << c.top << "/" << c.depth;
    // Every entry of the root counts, whatever the cut; at depth 2 the
    // second level is not added again.
    EXPECT_EQ(lens.total, 161) << c.top << "/" << c.depth;
  }
  auto d1 = SpaceLens(t.path(), 3, 1);
  std::vector<Row> want = {{t / "big", 100, 1}, {t / "mid", 60, 3}, {t / "small", 1, 1}};
  EXPECT_EQ(Rows(d1.items), want);
  auto d2 = SpaceLens(t.path(), 5, 2);
  std::vector<Row> want2 = {
      {t / "big", 100, 1}, {t / "mid", 60, 3}, {t / "mid/a", 40, 1}, {t / "mid/b", 15, 1},
      {t / "mid/deep", 5, 1}};
  EXPECT_EQ(Rows(d2.items), want2);
}

TEST_F(SpaceLensTest, ProgressCountsEveryListedEntryIncludingLinks) {
  std::vector<std::string> seen;
  int64_t last = 0;
  auto prog = [&](const std::string& p, int64_t n) {
    EXPECT_EQ(n, ++last);
    seen.push_back(p);
  };
  SpaceLensProgress(t.path(), 20, 1, prog);
  EXPECT_EQ(seen.size(), 29u);  // 4 + 25 tiny files; mid's contents are measured, not listed
  EXPECT_EQ(seen[0], t / "big");
  EXPECT_EQ(seen[1], t / "link");
  EXPECT_EQ(seen[2], t / "mid");

  seen.clear();
  last = 0;
  SpaceLensProgress(t.path(), 20, 2, prog);
  // At depth 2 a folder's entries follow the folder itself.
  std::vector<std::string> head(seen.begin(), seen.begin() + 7);
  std::vector<std::string> want = {t / "big",   t / "link",     t / "mid",  t / "mid/a",
                                   t / "mid/b", t / "mid/deep", t / "small"};
  EXPECT_EQ(head, want);
  EXPECT_EQ(seen.size(), 32u);
}

TEST(SpaceLens, UnreadableOrMissing) {
  auto missing = SpaceLens("/nonexistent/tarvolk-test", 20, 1);
  EXPECT_TRUE(missing.items.empty());
  EXPECT_EQ(missing.total, 0);

  if (testing::RerunUnprivileged()) return;
  TempDir t;
  WriteFile(t / "locked/x", 50);
  WriteFile(t / "open/y", 7);
  chmod((t / "locked").c_str(), 0);
  for (int depth : {1, 2}) {
    auto lens = SpaceLens(t.path(), 20, depth);
    std::vector<Row> want = {{t / "open", 7, 1}, {t / "locked", 0, 0}};
    if (depth == 2) want.insert(want.begin() + 1, Row{t / "open/y", 7, 1});
    EXPECT_EQ(Rows(lens.items), want) << depth;
    EXPECT_EQ(lens.total, 7);
  }
}

}  // namespace
}  // namespace tarvolk::inventory
