#include "duplicates/duplicates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "report/report.h"
#include "support/support.h"

namespace tarvolk::duplicates {
namespace {

using testing::MakeDir;
using testing::Symlink;
using testing::TempDir;
using testing::WriteText;

constexpr int64_t kMiB = 1 << 20;

std::string Bytes(size_t n, char fill, size_t at = std::string::npos, char other = 0) {
  std::string s(n, fill);
  if (at != std::string::npos) s[at] = other;
  return s;
}

void Link(const std::string& from, const std::string& to) {
  ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to;
}

// Paths reported per stage, collected from concurrent workers.
struct Seen {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>, std::less<>> paths;
  std::map<std::string, std::vector<int64_t>, std::less<>> counts;
  std::map<std::string, std::set<int64_t>, std::less<>> totals;
  Progress Func() {
    return [this](std::string_view stage, const std::string& path, int64_t n, int64_t total) {
      std::lock_guard lock(mu);
      paths[std::string(stage)].push_back(path);
      counts[std::string(stage)].push_back(n);
      totals[std::string(stage)].insert(total);
    };
  }
  std::set<std::string> Set(const std::string& stage) {
    return {paths[stage].begin(), paths[stage].end()};
  }
};

TEST(Find, GroupsOnlyDistinctFilesWithTheSameContent) {
  TempDir t;
  const std::string mib = Bytes(kMiB, 'a');
  WriteText(t / "three/1", mib);
  WriteText(t / "three/2", mib);
  WriteText(t / "three/3", mib);
  // Equal size, equal first 64 KiB, a different last byte.
  WriteText(t / "tail/x", Bytes(200000, 'b'));
  WriteText(t / "tail/y", Bytes(200000, 'b', 199999, 'c'));
  // Equal size, different first byte.
  WriteText(t / "head/x", Bytes(200000, 'd'));
  WriteText(t / "head/y", Bytes(200000, 'd', 0, 'e'));
  // Zero-length files are never grouped.
  WriteText(t / "empty/1", "");
  WriteText(t / "empty/2", "");
  // Hard links: two names of one file are not duplicates of each other...
  WriteText(t / "links/solo", Bytes(5000, 'f'));
  Link(t / "links/solo", t / "links/solo-2");
  // ...and a copy with two names counts once next to a distinct copy.
  WriteText(t / "links/pair-a", Bytes(7000, 'g'));
  Link(t / "links/pair-a", t / "links/pair-b");
  WriteText(t / "links/pair-copy", Bytes(7000, 'g'));
  // Of two copies whose names differ in case, the upper-case one is kept.
  WriteText(t / "case/copy", "same text");
  WriteText(t / "case/Copy", "same text");
  // A link to a duplicate is neither walked nor grouped.
  Symlink(t / "three/1", t / "three-link");

  Seen seen;
  Result r = FindProgress(t.path(), 0, seen.Func());

  ASSERT_EQ(r.Groups.size(), 3u);
  const Group& g0 = r.Groups[0];
  EXPECT_EQ(g0.Files, (std::vector<std::string>{t / "three/1", t / "three/2", t / "three/3"}));
  EXPECT_EQ(g0.Size, kMiB);
  EXPECT_EQ(g0.Wasted, 2 * kMiB);
  const Group& g1 = r.Groups[1];
  EXPECT_EQ(g1.Files, (std::vector<std::string>{t / "links/pair-a", t / "links/pair-copy"}));
  EXPECT_EQ(g1.Wasted, 7000);
  const Group& g2 = r.Groups[2];
  EXPECT_EQ(g2.Files, (std::vector<std::string>{t / "case/Copy", t / "case/copy"}));
  EXPECT_EQ(g2.Size, 9);
  EXPECT_EQ(g2.Hash, hashFile(t / "case/copy", 0));
  EXPECT_EQ(r.TotalWasted, 2 * kMiB + 7000 + 9);
  // Each file's identity as the walk saw it, beside its name.
  for (const Group& g : r.Groups) {
    ASSERT_EQ(g.Ids.size(), g.Files.size());
    for (size_t i = 0; i < g.Files.size(); i++) {
      struct stat st {};
      ASSERT_EQ(lstat(g.Files[i].c_str(), &st), 0);
      EXPECT_EQ(g.Ids[i], util::FileIdOf(st)) << g.Files[i];
    }
  }
  EXPECT_NE(g1.Ids[0], g1.Ids[1]);
  // Every regular file name visited counts: 3 + 2 + 2 + 2 + 2 + 3 + 2.
  EXPECT_EQ(r.ScannedFiles, 16);

  // Files whose first 64 KiB differ are never read in full; files whose
  // tails differ are, and fall apart on the full digest.
  std::set<std::string> hashed = seen.Set("hash");
  EXPECT_FALSE(hashed.contains(t / "head/x"));
  EXPECT_FALSE(hashed.contains(t / "head/y"));
  EXPECT_TRUE(hashed.contains(t / "tail/x"));
  EXPECT_TRUE(hashed.contains(t / "tail/y"));
  // Extra names of one inode are not read at all.
  EXPECT_FALSE(seen.Set("fingerprint").contains(t / "links/solo-2"));
  EXPECT_FALSE(seen.Set("fingerprint").contains(t / "links/solo"));
}

// A name whose file has another name (inside the tree or not) is never a
// copy to remove: removing it frees nothing. Such a name is the one kept,
// so that the copies with one name are offered (they free their space).
TEST(Find, NamesWithOtherLinksAreKeptNotOffered) {
  struct {
    const char* name;
    std::vector<std::string> copies;                         // 10-byte files, same content
    std::vector<std::pair<std::string, std::string>> links;  // new name, existing name
    std::vector<std::string> want;                           // the one group, or none
    int64_t wasted;
  } cases[] = {
      {"m/x and z/x2 one file, a/y a copy", {"a/y", "m/x"}, {{"z/x2", "m/x"}}, {"m/x", "a/y"}, 10},
      {"and b/y2 another copy",
       {"a/y", "b/y2", "m/x"},
       {{"z/x2", "m/x"}},
       {"m/x", "a/y", "b/y2"},
       20},
      {"the linked name first is kept", {"0/x", "a/y"}, {{"z/x2", "0/x"}}, {"0/x", "a/y"}, 10},
      {"two linked files and a copy",
       {"0/x", "a/y", "m/w"},
       {{"z/x2", "0/x"}, {"z/w2", "m/w"}},
       {"0/x", "a/y"},
       10},
      {"only linked files", {"m/x", "n/w"}, {{"z/x2", "m/x"}, {"z/w2", "n/w"}}, {}, 0},
      {"one file, two names", {"a/x"}, {{"b/x2", "a/x"}}, {}, 0},
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& f : c.copies) WriteText(t / f, "0123456789");
    for (const auto& [name, to] : c.links) {
      MakeDir(t / name.substr(0, name.find('/')));
      Link(t / to, t / name);
    }
    Result r = Find(t.path(), 0);
    std::vector<std::string> want;
    for (const auto& f : c.want) want.push_back(t / f);
    if (want.empty()) {
      EXPECT_TRUE(r.Groups.empty()) << c.name;
    } else {
      ASSERT_EQ(r.Groups.size(), 1u) << c.name;
      EXPECT_EQ(r.Groups[0].Files, want) << c.name;
    }
    EXPECT_EQ(r.TotalWasted, c.wasted) << c.name;
  }
}

// The order of a group's files: the one kept first (outside the Trash,
// then a name of a file with other names, then the first in byte order),
// then the copies that may go, never a name of a file with other names.
TEST(GroupFiles, WhichCopyIsKept) {
  struct {
    const char* what;
    std::vector<Copy> copies;
    std::vector<std::string> want;
  } rows[] = {
      {"byte order", {{"/h/b", false}, {"/h/a", false}}, {"/h/a", "/h/b"}},
      {"a name of a linked file is kept", {{"/h/a", false}, {"/h/m", true}}, {"/h/m", "/h/a"}},
      {"other linked names are not offered",
       {{"/h/a", false}, {"/h/n", true}, {"/h/m", true}},
       {"/h/m", "/h/a"}},
      {"a copy in the Trash is never kept",
       {{"/h/.Trash/tarvolk-20240101-000000/a", false}, {"/h/Documents/a", false}},
       {"/h/Documents/a", "/h/.Trash/tarvolk-20240101-000000/a"}},
      {"nor in a volume's Trash",
       {{"/Volumes/X/.Trashes/501/a", false}, {"/Volumes/X/b", false}},
       {"/Volumes/X/b", "/Volumes/X/.Trashes/501/a"}},
      {"whatever its letter case or links",
       {{"/h/.trash/a", true}, {"/h/b", false}, {"/h/c", false}},
       {"/h/b", "/h/c"}},
      {"all in the Trash",
       {{"/h/.Trash/b", false}, {"/h/.Trash/a", false}},
       {"/h/.Trash/a", "/h/.Trash/b"}},
      {"a name that only looks like one",
       {{"/h/.Trash2/a", false}, {"/h/b", false}},
       {"/h/.Trash2/a", "/h/b"}},
  };
  for (const auto& r : rows) EXPECT_EQ(groupFiles(r.copies), r.want) << r.what;
}

// The Trash holds what removals left, quarantined copies among them: a
// search of a folder that holds it never enters it (nor a volume's), so
// right after a duplicate clean the rescan shows nothing and the originals
// stay the ones kept. A search started in the Trash searches it.
TEST(Find, TheTrashIsSearchedOnlyWhenNamed) {
  TempDir home;
  const std::string doc = Bytes(3000, 'd'), song = Bytes(4000, 's');
  WriteText(home / "Documents/report.pdf", doc);
  WriteText(home / ".Trash/tarvolk-20240101-000000/report.pdf", doc);
  WriteText(home / ".Trash/report copy.pdf", doc);
  WriteText(home / "Music/a.mp3", song);
  WriteText(home / "Music/b.mp3", song);
  WriteText(home / "Volumes/X/.Trashes/501/b.mp3", song);
  WriteText(home / "Volumes/X/.TRASH/c.mp3", song);
  struct {
    std::string root;
    std::vector<std::vector<std::string>> groups;
    int64_t scanned;
  } rows[] = {
      {home.path(), {{home / "Music/a.mp3", home / "Music/b.mp3"}}, 3},
      {home / ".Trash",
       {{home / ".Trash/report copy.pdf", home / ".Trash/tarvolk-20240101-000000/report.pdf"}},
       2},
      {home / ".Trash/tarvolk-20240101-000000", {}, 1},
      {home / "Volumes/X/.Trashes", {}, 1},
  };
  for (const auto& r : rows) {
    Result got = Find(r.root, 0);
    std::vector<std::vector<std::string>> groups;
    for (const auto& g : got.Groups) groups.push_back(g.Files);
    EXPECT_EQ(groups, r.groups) << r.root;
    EXPECT_EQ(got.ScannedFiles, r.scanned) << r.root;
  }
}

// A file that can be listed but not examined (its folder lacks search
// permission) is still a regular file the walk visited.
TEST(Find, ScannedFilesCountsFilesWhoseMetadataCannotBeRead) {
  TempDir t;
  WriteText(t / "closed/1", "same");
  WriteText(t / "closed/2", "same");
  WriteText(t / "open/1", "same");
  WriteText(t / "open/2", "same");
  chmod(t.path().c_str(), 0755);
  chmod((t / "closed").c_str(), 0444);
  std::string out = testing::InChild(
      [&] {
        Result r = Find(t.path(), 0);
        std::string s = std::to_string(r.ScannedFiles);
        for (const auto& g : r.Groups) {
          for (const auto& f : g.Files) {
            s += ' ';
            s.append(f, t.path().size());
          }
        }
        return s;
      },
      true);
  chmod((t / "closed").c_str(), 0755);
  EXPECT_EQ(out, "4 /open/1 /open/2");
}

TEST(Find, ProgressCounts) {
  TempDir t;
  for (int i = 0; i < 6; i++) WriteText(t / ("d/" + std::to_string(i)), "dup");
  WriteText(t / "unique", "x");
  Seen seen;
  Result r = FindProgress(t.path(), 0, seen.Func());
  // Walk reports come one at a time with counts in order, one per file.
  EXPECT_EQ(seen.counts["walk"], (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(seen.Set("walk").size(), 7u);
  EXPECT_TRUE(seen.Set("walk").contains(t / "unique"));
  // Workers may report out of order, but each count exactly once.
  for (const char* stage : {"fingerprint", "hash"}) {
    std::vector<int64_t> c = seen.counts[stage];
    std::sort(c.begin(), c.end());
    EXPECT_EQ(c, (std::vector<int64_t>{1, 2, 3, 4, 5, 6})) << stage;
  }
  // The hashing stages know how many files they read; the walk does not.
  EXPECT_EQ(seen.totals["walk"], (std::set<int64_t>{0}));
  EXPECT_EQ(seen.totals["fingerprint"], (std::set<int64_t>{6}));
  EXPECT_EQ(seen.totals["hash"], (std::set<int64_t>{6}));
  EXPECT_EQ(r.ScannedFiles, 7);
  EXPECT_EQ(r.TotalWasted, 15);
}

TEST(Find, SizeLimit) {
  TempDir t;
  WriteText(t / "small/1", Bytes(1000, 's'));
  WriteText(t / "small/2", Bytes(1000, 's'));
  WriteText(t / "big/1", Bytes(kMiB, 'b'));
  WriteText(t / "big/2", Bytes(kMiB, 'b'));
  WriteText(t / "empty/1", "");
  WriteText(t / "empty/2", "");
  struct {
    int64_t minBytes;
    size_t groups;
  } cases[] = {{-5, 2}, {0, 2}, {1000, 2}, {1001, 1}, {kMiB, 1}, {kMiB + 1, 0}};
  for (const auto& c : cases) {
    Result r = Find(t.path(), c.minBytes);
    EXPECT_EQ(r.Groups.size(), c.groups) << c.minBytes;
    EXPECT_EQ(r.ScannedFiles, 6) << c.minBytes;  // below the limit or empty, still counted
  }
}

TEST(Find, NothingFound) {
  TempDir t;
  WriteText(t / "a", "one");
  WriteText(t / "b", "two");
  Symlink(t.path(), t / "loop");
  for (const std::string& root : {t.path(), t / "loop", t / "missing"}) {
    Result r = Find(root, 0);
    EXPECT_TRUE(r.Groups.empty()) << root;
    EXPECT_EQ(r.TotalWasted, 0) << root;
  }
  EXPECT_EQ(Find(t.path(), 0).ScannedFiles, 2);
  EXPECT_EQ(Find(t / "loop", 0).ScannedFiles, 0);  // a root that is a link is not followed
  std::ostringstream out;
  report::JSON(out, nlohmann::ordered_json(Find(t / "missing", 0)));
  EXPECT_EQ(out.str(), "{\n  \"groups\": [],\n  \"total_wasted\": 0,\n  \"scanned_files\": 0\n}\n");
}

TEST(Find, FilesThatChangeOrVanishBetweenPassesLeaveTheirGroup) {
  // The progress callback runs right after a file's fingerprint, before the
  // whole-file pass: the moment to change the tree under the finder.
  auto grow = [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; };
  struct {
    const char* name;
    std::set<std::string> victims;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"one removed", {"b"}, [](const std::string& p) { unlink(p.c_str()); }},
      {"one grown", {"b"}, grow},
      {"one truncated", {"b"}, [](const std::string& p) { truncate(p.c_str(), 10); }},
      // Still equal, but no longer the length the walk saw: reported, they
      // would claim a size they do not have.
      {"both grown alike", {"a", "b"}, grow},
  };
  for (const auto& c : cases) {
    TempDir t;
    WriteText(t / "a", Bytes(300000, 'z'));
    WriteText(t / "b", Bytes(300000, 'z'));
    WriteText(t / "pair/1", Bytes(100, 'p'));
    WriteText(t / "pair/2", Bytes(100, 'p'));
    std::mutex mu;
    Result r = FindProgress(t.path(), 0,
                            [&](std::string_view stage, const std::string& path, int64_t, int64_t) {
                              std::lock_guard lock(mu);
                              if (stage != "fingerprint") return;
                              for (const auto& v : c.victims) {
                                if (path == t / v) c.change(path);
                              }
                            });
    ASSERT_EQ(r.Groups.size(), 1u) << c.name;
    EXPECT_EQ(r.Groups[0].Files, (std::vector<std::string>{t / "pair/1", t / "pair/2"})) << c.name;
    EXPECT_EQ(r.TotalWasted, 100) << c.name;
  }
}

TEST(Find, UnreadableFilesAreDropped) {
  if (testing::RerunUnprivileged()) return;
  TempDir t;
  WriteText(t / "a", "content");
  WriteText(t / "b", "content");
  WriteText(t / "c", "content");
  chmod((t / "c").c_str(), 0);
  WriteText(t / "locked/d", "content");
  chmod((t / "locked").c_str(), 0);
  WriteText(t / "x", "other");
  WriteText(t / "y", "other");
  chmod((t / "y").c_str(), 0);
  Result r = Find(t.path(), 0);
  ASSERT_EQ(r.Groups.size(), 1u);  // x's twin is unreadable: no group
  EXPECT_EQ(r.Groups[0].Files, (std::vector<std::string>{t / "a", t / "b"}));
  EXPECT_EQ(r.ScannedFiles, 5);  // the locked folder's file is never seen
}

TEST(HashFile, DigestsAndFailures) {
  TempDir t;
  WriteText(t / "abc", "abc");
  WriteText(t / "empty", "");
  WriteText(t / "million", Bytes(1000000, 'a'));  // longer than one 512 KiB block
  Symlink(t / "abc", t / "link");
  MakeDir(t / "dir");
  struct {
    std::string path;
    int64_t limit;
    const char* want;
  } cases[] = {
      {t / "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {t / "abc", -1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {t / "abc", 65536, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {t / "abc", 2, "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603"},
      {t / "empty", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {t / "million", 0, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {t / "missing", 0, ""},
      {t / "dir", 0, ""},
      {t / "link", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hashFile(c.path, c.limit), c.want) << c.path << " " << c.limit;
}

TEST(Result, JSONForm) {
  Result r;
  // The identities stay out of the JSON form.
  r.Groups.push_back({"ab", 3, 6, {"/x/<1>", "/y/&2", "/z/3"}, {{1, 2, 3, 4, 5}, {}, {}}});
  r.TotalWasted = 6;
  r.ScannedFiles = 9;
  std::ostringstream out;
  report::JSON(out, nlohmann::ordered_json(r));
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"hash\": \"ab\",\n"
            "      \"size\": 3,\n"
            "      \"wasted\": 6,\n"
            "      \"files\": [\n"
            "        \"/x/\\u003c1\\u003e\",\n"
            "        \"/y/\\u00262\",\n"
            "        \"/z/3\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"total_wasted\": 6,\n"
            "  \"scanned_files\": 9\n"
            "}\n");
}

}  // namespace
}  // namespace tarvolk::duplicates
