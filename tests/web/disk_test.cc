// The disk-analysis endpoints and their event streams, and the duplicate
// clean with its folder and path checks, over real HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/support.h"
#include "support/web.h"
#include "util/file_id.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "web/analyses.h"
#include "web/answer.h"
#include "web/locations.h"
#include "web/sse.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::PathExists;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

// Drives the large-file, space-lens, duplicate and clean endpoints through a real server and
// client, over a temporary home and a temporary volumes directory. One fixture points the server's
// locations at that volumes directory, starts it and offers helpers that read plain JSON answers
// or whole event streams; a second fixture builds on it with request bodies for the clean. A clean
// has to carry what a scan reported, the resolved folder and one identity per path, so those tests
// scan or compute these values first, then alter the disk, then post. One test skips HTTP and
// calls the answer functions directly with a stream whose writes it controls.
constexpr int64_t kMiB = 1 << 20;

// A file of `size` bytes that takes no space.
void Sparse(const std::string& path, int64_t size) {
  // Truncating the new empty file up to `size` extends it without writing data, so a 100 MiB file
  // costs next to nothing. The length is what the tests rely on; the content reads back as zeros.
  WriteText(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// One server-sent event. `data` stays null until a data line follows the name, so an event sent
// without data can be told from one with an empty object.
struct Event {
  std::string name;
  json data;
};

// The events of a whole stream body.
std::vector<Event> ParseEvents(const std::string& body) {
  // Works line by line: an "event: " line opens a new entry and a "data: " line fills the latest
  // one, so "event: start", "data: {}" and a blank line give one event. Blank separators match
  // neither prefix and drop out, as does data before the first event. The offsets 7 and 6 are the
  // lengths of the two prefixes.
  std::vector<Event> out;
  for (const auto& block : util::Split(body, '\n')) {
    if (util::StartsWith(block, "event: ")) {
      out.push_back({block.substr(7), nullptr});
    } else if (util::StartsWith(block, "data: ") && !out.empty()) {
      // Each data line is parsed as a complete JSON document. A second data line for the same
      // event would replace the first, and malformed JSON throws, which fails the test.
      out.back().data = json::parse(block.substr(6));
    }
  }
  return out;
}

// Fixture holding one running server and one client per test. The temporary directories are
// members, so they exist before SetUp runs and outlive the server, which TearDown has already
// destroyed by the time they go.
class DiskApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locations are process-wide, so they are set before the server starts and no request can
    // be answered with the real volumes directory.
    web::Locations l;
    l.volumes = volumes_.path();
    web::SetLocations(l);
    server_ = std::make_unique<testing::WebServer>();
    client_ = std::make_unique<testing::WebClient>(*server_);
  }
  void TearDown() override {
    // Reverse order of SetUp: the client was built from the server and goes first, and the
    // locations return to a default value only when no server is left to read them, so the next
    // test does not inherit this one's directory.
    client_.reset();
    server_.reset();
    web::SetLocations({});
  }

  json Get(const std::string& path) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns JSON. After a failed status the parse still runs, and a
    // plain-text body then throws.
    auto r = client_->Get(path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body);
  }

  // The events of a stream, read to its end.
  std::vector<Event> Stream(const std::string& path) {
    std::string body;
    // The chunks need not end at event boundaries, so they are joined first and parsed once the
    // stream has closed. Returning true from the callback keeps the read going.
    int status = client_->Stream(path, client_->PageHeaders("GET"), [&](std::string_view d) {
      body += d;
      return true;
    });
    EXPECT_EQ(status, 200) << path;
    return ParseEvents(body);
  }

  // Keeps the order of the answer, so comparisons against the result check the sorting as well as
  // the content.
  std::vector<std::string> Paths(const json& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it["path"]);
    return out;
  }

  TempHome home_;
  testing::FakeTools tools_;
  TempDir volumes_;
  // Held by pointer because both can only be built in SetUp, after the locations are in place.
  std::unique_ptr<testing::WebServer> server_;
  std::unique_ptr<testing::WebClient> client_;
};

// The three files separate the two criteria: `huge` is big and new, `mid` is 2 MiB and new, `old`
// is 10 bytes but aged. A file is listed when it meets either criterion, so "?days=30" gives
// `huge` through the default size of 100 and `old` through its age. A size of 0 turns the size
// criterion off, hence "?min_mb=0" alone lists nothing. Text and negative values fall back to the
// defaults, and the largest 64-bit value, which would overflow if multiplied into bytes, has to
// match no file.
TEST_F(DiskApi, LargeFilesDefaultsAndRanges) {
  const std::string huge = home_ / "Movies/huge.mov", mid = home_ / "Downloads/mid.iso";
  const std::string old = home_ / "Documents/old.txt";
  Sparse(huge, 100 * kMiB);
  Sparse(mid, 2 * kMiB);
  WriteFile(old, 10, 40);
  struct {
    std::string query;
    std::vector<std::string> paths;
  } cases[] = {
      {"", {huge}},
      {"?min_mb=abc", {huge}},
      {"?min_mb=-5&days=-1", {huge}},
      {"?min_mb=1", {huge, mid}},
      {"?min_mb=0", {}},
      {"?min_mb=9223372036854775807", {}},
      {"?min_mb=0&days=30", {old}},
      {"?days=30", {huge, old}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Paths(Get("/api/large-files" + c.query)["items"]), c.paths) << c.query;
  }
}

// Documents holds 25 files of 100 to 124 bytes and the folder `sub` with 1000 bytes, so depth 1
// has 26 entries and depth 2 adds `sub/inner` for 27. The default `top` of 20 cuts the first rows
// short; 0 and -3 fall back to it, and depth 3 falls back to 1. A missing folder is an empty
// answer with status 200, not an error.
TEST_F(DiskApi, SpaceLensDefaultsAndRanges) {
  for (int i = 0; i < 25; i++) WriteFile(home_ / ("Documents/f" + std::to_string(i)), 100 + i);
  WriteFile(home_ / "Documents/sub/inner", 1000);
  const std::string docs = home_ / "Documents";
  struct {
    std::string query;
    std::string dir;
    size_t count;
    bool inner;  // depth 2 lists the entries of sub
  } cases[] = {
      {"?dir=~/Documents", docs, 20, false},
      {"?dir=~/Documents&top=0", docs, 20, false},
      {"?dir=~/Documents&top=-3&depth=3", docs, 20, false},
      {"?dir=~/Documents&top=30", docs, 26, false},
      {"?dir=~/Documents&top=30&depth=2", docs, 27, true},
      {"?dir=" + docs + "&top=2", docs, 2, false},
      {"?dir=~/Missing", home_ / "Missing", 0, false},
  };
  for (const auto& c : cases) {
    json j = Get("/api/space-lens" + c.query);
    EXPECT_EQ(j["dir"], c.dir) << c.query;
    EXPECT_EQ(j["items"].size(), c.count) << c.query;
    auto paths = Paths(j["items"]);
    EXPECT_EQ(std::ranges::find(paths, docs + "/sub/inner") != paths.end(), c.inner) << c.query;
    // The missing folder has no entries, so indexing the first path would read past the end of the
    // vector.
    if (c.count) {
      EXPECT_EQ(paths[0], docs + "/sub") << c.query;  // the biggest entry first
      // The sizes are 100 + i for i from 0 to 24, and those i sum to 300: 1000 + 2500 + 300 =
      // 3800. The total covers the whole folder even when `top` lists two entries.
      EXPECT_EQ(j["total"], 1000 + 25 * 100 + 300) << c.query;
    }
  }
  EXPECT_EQ(Get("/api/space-lens")["dir"], home_.path());
}

// There are two pairs: one of 2 MiB split between Downloads and Documents, one of 100 bytes inside
// Documents. The default threshold keeps only the big pair, 0 admits both, and 3 MiB excludes
// both. Restricted to Documents, the big file has lost its partner, so one group remains.
TEST_F(DiskApi, DuplicatesDefaults) {
  WriteFile(home_ / "Downloads/a.bin", 2 * kMiB);
  WriteFile(home_ / "Documents/a copy.bin", 2 * kMiB);
  WriteFile(home_ / "Documents/s1", 100);
  WriteFile(home_ / "Documents/s2", 100);
  struct {
    std::string query, dir;
    size_t groups;
  } cases[] = {
      {"", home_.path(), 1},
      {"?min_mb=-1", home_.path(), 1},
      {"?min_mb=0", home_.path(), 2},
      {"?dir=~/Documents&min_mb=0", home_ / "Documents", 1},
      {"?dir=~&min_mb=3", home_.path(), 0},
  };
  for (const auto& c : cases) {
    json j = Get("/api/duplicates" + c.query);
    std::vector<std::string> keys;
    // nlohmann's default object type iterates its keys in sorted order, so the list can be
    // compared directly. The exact match also fails when a field is added to the answer.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"dir", "groups", "real_dir", "scanned_files",
                                              "total_wasted"}));
    EXPECT_EQ(j["dir"], c.dir) << c.query;
    // If the path cannot be resolved, "?" stands in for it; that equals no absolute path, so the
    // comparison fails instead of matching by accident.
    EXPECT_EQ(j["real_dir"], util::RealPath(c.dir).value_or("?")) << c.query;
    EXPECT_EQ(j["groups"].size(), c.groups) << c.query;
    for (const auto& g : j["groups"]) {
      // Each file's identity beside it, as the scan found it.
      ASSERT_EQ(g["ids"].size(), g["files"].size());
      for (size_t i = 0; i < g["files"].size(); i++) {
        // `ids[i]` belongs to `files[i]`; the clean later depends on this pairing. lstat describes
        // the entry itself, so a link would show its own identity rather than its target's.
        struct stat st {};
        ASSERT_EQ(lstat(g["files"][i].get<std::string>().c_str(), &st), 0);
        EXPECT_EQ(g["ids"][i], util::FileIdText(util::FileIdOf(st)));
      }
    }
  }
}

// Each stream: start with the effective parameters, progress with the
// stage names in order, done with the plain answer.
TEST_F(DiskApi, StreamsSendStartProgressDone) {
  // The sparse file is exactly 100 MiB, enough for the default size that "min_mb=abc" falls back
  // to; the two 3000-byte files give the duplicate scan a pair to fingerprint and hash.
  Sparse(home_ / "Movies/huge.mov", 100 * kMiB);
  WriteFile(home_ / "Documents/a", 3000);
  WriteFile(home_ / "Documents/b", 3000);
  const std::string h = home_.path();
  struct {
    std::string stream, plain;
    json start;
    std::vector<std::string> stages;  // allowed, in this order
  } cases[] = {
      {"/api/large-files/stream?min_mb=abc",
       "/api/large-files?min_mb=abc",
       {{"days", 0}, {"dir", h}, {"min_mb", 100}},
       {"large"}},
      {"/api/space-lens/stream?depth=3&top=0",
       "/api/space-lens?depth=3&top=0",
       {{"depth", 1}, {"dir", h}, {"top", 20}},
       {"lens"}},
      {"/api/duplicates/stream?dir=~/Documents&min_mb=0",
       "/api/duplicates?dir=~/Documents&min_mb=0",
       {{"dir", h + "/Documents"}, {"min_mb", 0}},
       {"walk", "fingerprint", "hash"}},
  };
  for (const auto& c : cases) {
    auto events = Stream(c.stream);
    // Guards the front and back accesses below and demands at least one progress event between
    // start and done.
    ASSERT_GE(events.size(), 3u) << c.stream;
    EXPECT_EQ(events.front().name, "start") << c.stream;
    EXPECT_EQ(events.front().data, c.start) << c.stream;
    EXPECT_EQ(events.back().name, "done") << c.stream;
    // The plain request analyses the same unchanged files a second time, so both routes must reach
    // the same result.
    EXPECT_EQ(events.back().data, Get(c.plain)) << c.stream;
    // This cursor only moves forward through the allowed stages and is not reset between events.
    // Stages may repeat or be skipped, but "walk" after "hash" pushes the cursor from 2 to 3, past
    // the end, and fails the check below.
    size_t stage = 0;
    for (size_t i = 1; i + 1 < events.size(); i++) {
      ASSERT_EQ(events[i].name, "progress") << c.stream;
      const json& d = events[i].data;
      EXPECT_TRUE(d.contains("path") && d.contains("scanned")) << d.dump();
      while (stage < c.stages.size() && c.stages[stage] != d.value("stage", "")) stage++;
      EXPECT_LT(stage, c.stages.size()) << c.stream << ": " << d.dump();
    }
  }
}

// A stream whose client has gone (every write fails) stops its analysis at
// the first report; a stream that can write gets the whole result.
TEST(DiskStreams, AnAnalysisStopsOnceItsClientHasGone) {
  TempHome home;
  // 40 folders of 5 files make 200 files, far more than the 20 that a stopped analysis is allowed
  // to have found. They are aged 2 days so the large-files row, which asks for 1 day and no size,
  // lists them.
  constexpr int kDirs = 40, kPerDir = 5, kFiles = kDirs * kPerDir;
  for (int d = 0; d < kDirs; d++) {
    for (int f = 0; f < kPerDir; f++) {
      const std::string p = home / ("T/d" + std::to_string(d) + "/f" + std::to_string(f));
      WriteText(p, "same content");
      testing::SetAge(p, 2);
    }
  }
  const std::string tree = home / "T";
  // `run` takes the stream to report to, or null for a plain analysis. `found` reads from the
  // answer how far the analysis got, since the three answers keep that count in different fields.
  struct {
    const char* name;
    std::function<json(web::ProgStream*)> run;
    std::function<int64_t(const json&)> found;
  } rows[] = {
      {"large files", [](web::ProgStream* s) { return web::LargeFilesAnswer(0, 1, s); },
       [](const json& j) { return static_cast<int64_t>(j["items"].size()); }},
      {"space lens", [&](web::ProgStream* s) { return web::SpaceLensAnswer(tree, 1000, 2, s); },
       [](const json& j) { return static_cast<int64_t>(j["items"].size()); }},
      {"duplicates", [&](web::ProgStream* s) { return web::DuplicatesAnswer(tree, 0, s); },
       [](const json& j) { return j["scanned_files"].get<int64_t>(); }},
  };
  for (const auto& row : rows) {
    int writes = 0;
    // Returning false tells the stream that its client is gone. Counting the calls shows that
    // nothing more is written after the first failure.
    web::ProgStream gone([&](std::string_view) {
      writes++;
      return false;
    });
    const int64_t stopped = row.found(row.run(&gone));
    EXPECT_EQ(writes, 1) << row.name;
    EXPECT_LT(stopped, 20) << row.name;

    web::ProgStream open([](std::string_view) { return true; });
    // At least rather than exactly: the space lens goes two levels deep and lists the 40 folders
    // as well as the 200 files.
    EXPECT_GE(row.found(row.run(&open)), kFiles) << row.name;
    // Reporting progress must not change the result, so a run with a stream has to equal one
    // without.
    EXPECT_EQ(row.run(&open), row.run(nullptr)) << row.name;
  }
}

// A plain analysis whose client gives up is stopped: the server notices the
// closed connection while the analysis runs and requests its stop. The
// test holds each analysis at its start until its stop is requested; one
// never stopped would be held for 30 s and not count as stopped.
TEST_F(DiskApi, APlainAnalysisStopsWhenItsClientLeaves) {
  // Atomic because the hook increments it while the thread that closes the client polls it.
  std::atomic<int> held{0};
  // The hook is process-wide and refers to the local `held`, so it has to be cleared before this
  // test returns.
  web::setAnalysisHookForTesting([&](std::stop_token stop) {
    held++;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (const char* path : {"/api/duplicates?dir=~&min_mb=0", "/api/large-files?min_mb=0&days=1",
                           "/api/space-lens?depth=2"}) {
    // Both values are taken before the request goes out. `was` makes the closing thread wait for
    // this path's analysis instead of reacting to an earlier one, and the counts are compared as
    // differences because they run on across analyses.
    const web::AnalysisCounts before = web::analysisCounts();
    const int was = held.load();
    {
      // Each path gets its own client, since this one is closed mid-request. The thread is
      // declared after it and is therefore joined first, so it cannot touch a destroyed client.
      testing::WebClient leaving(*server_);
      std::jthread leave([&] {
        // Gone once the analysis is running.
        testing::WaitUntil([&] { return held.load() > was; });
        leaving.raw().stop();
      });
      // Status 0 means that no answer arrived: the connection closed while the analysis was still
      // held.
      EXPECT_EQ(leaving.Get(path).status, 0) << path;
    }
    // The server finishes some time after the client has left, so the count is polled. The 20 s
    // limit is shorter than the 30 s hold, so an analysis that nobody stops fails here as well.
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return web::analysisCounts().finished == before.finished + 1; }, 20))
        << path;
    EXPECT_EQ(web::analysisCounts().stopped, before.stopped + 1) << path;
  }
  web::setAnalysisHookForTesting({});
  // With its client there, an analysis runs to its end.
  const web::AnalysisCounts before = web::analysisCounts();
  Get("/api/duplicates?dir=~&min_mb=0");
  EXPECT_EQ(web::analysisCounts().finished, before.finished + 1);
  EXPECT_EQ(web::analysisCounts().stopped, before.stopped);
}

// Adds the clean request to the fixture and two ways to build its body: one takes the identities
// from the disk at the time of the call, the other from an earlier scan. The second is what lets a
// test change files between scan and clean.
class DupClean : public DiskApi {
 protected:
  // Only a 200 answer is JSON. Refusals are plain text and come back wrapped in a JSON string, so
  // callers get one type either way.
  json Clean(const json& body, int status = 200) {
    auto r = client_->Post("/api/duplicates/clean", body.dump());
    EXPECT_EQ(r.status, status) << body.dump() << ": " << r.body;
    return status == 200 ? json::parse(r.body) : json(r.body);
  }

  // `body` with what a scan now would report: the folder's real place and
  // each path's identity.
  static json Bound(json body) {
    // Expands and resolves the folder as it is now; a folder that cannot be resolved gives an
    // empty string. The files must therefore exist before this is called, and a later change to
    // them makes the body stale.
    body["real_dir"] = util::RealPath(web::expandDir(body.value("dir", ""))).value_or("");
    body["ids"] = json::array();
    for (const auto& p : body["paths"]) {
      struct stat st {};
      EXPECT_EQ(lstat(p.get<std::string>().c_str(), &st), 0) << p;
      body["ids"].push_back(util::FileIdText(util::FileIdOf(st)));
    }
    return body;
  }

  // The scan of `dir` as the page gets it: {"dir", "real_dir", and each
  // file's id by path}.
  struct Scan {
    std::string dir, real_dir;
    std::map<std::string, std::string> ids;
  };
  Scan ScanDuplicates(const std::string& dir) {
    // A minimum of 0 lets files of a few bytes count, so the tests can use short texts as
    // duplicates.
    json j = Get("/api/duplicates?min_mb=0&dir=" + dir);
    Scan s{j["dir"], j["real_dir"], {}};
    for (const auto& g : j["groups"]) {
      // Flattens the groups into one map; callers look identities up by path and do not need to
      // know which group a file was in.
      for (size_t i = 0; i < g["files"].size(); i++) s.ids[g["files"][i]] = g["ids"][i];
    }
    return s;
  }
  static json CleanBody(const Scan& s, const std::string& mode,
                        const std::vector<std::string>& paths) {
    json ids = json::array();
    // The identities follow the order of `paths`, as the clean expects one per path. `at` throws
    // for a path the scan did not report, so a mistyped name cannot become a silent empty
    // identity.
    for (const auto& p : paths) ids.push_back(s.ids.at(p));
    return {
        {"dir", s.dir}, {"ids", ids}, {"mode", mode}, {"paths", paths}, {"real_dir", s.real_dir}};
  }
};

// The rows come in three kinds: bodies of the wrong shape, folders outside the home and the
// volumes, and paths outside an accepted folder. None carries the scan's `real_dir` or `ids`, yet
// each gets its own message, so these checks answer before the one for the binding. Paths are
// normalised before they are judged and reported: "Documents/../x" under the home is answered as
// "x" directly under it, and "Documentsx/y" shows that a shared name prefix is not containment.
TEST_F(DupClean, RefusesBadBodiesFoldersAndPaths) {
  const std::string shape = "body must be {\"dir\":..., \"mode\":..., \"paths\":[...]}\n";
  const std::string rule =
      "dir must be an absolute path under ~ or a mounted volume (/Volumes/…)\n";
  TempDir outside;
  const std::string canary = outside / "canary";
  WriteFile(canary, 10);
  const std::string h = home_.path();
  WriteFile(h + "/Documents/x", 10);
  // A sibling of the home whose name begins with the home's name.
  WriteFile(h + "x/copy", 10);
  // These links give locations outside the rules a spelling inside them. For example "~/root" plus
  // the canary's path names the canary itself, so a check on the text alone would accept it.
  Symlink("/", h + "/root");
  Symlink("/", volumes_ / "Macintosh HD");
  Symlink(outside.path(), volumes_ / "Elsewhere");
  struct {
    json body;
    std::string answer;
  } cases[] = {
      {"not an object", shape},
      {json::object(), shape},
      {{{"paths", json::array()}}, shape},
      {{{"paths", "x"}}, shape},
      {{{"paths", {1}}}, shape},
      {{{"dir", 5}, {"paths", {h + "/Documents/x"}}}, shape},
      {{{"dir", "Documents"}, {"paths", {"Documents/x"}}}, rule},
      {{{"dir", "/tmp"}, {"paths", {canary}}}, rule},
      {{{"dir", h + "x"}, {"paths", {h + "x/copy"}}}, rule},
      {{{"dir", "~/root"}, {"paths", {h + "/root" + canary}}}, rule},
      {{{"dir", "~/root/" + outside.path()}, {"paths", {h + "/root" + canary}}}, rule},
      {{{"dir", volumes_.path()}, {"paths", {volumes_ / "Elsewhere/canary"}}}, rule},
      {{{"dir", volumes_ / "Macintosh HD"}, {"paths", {volumes_ / "Macintosh HD" + canary}}}, rule},
      {{{"dir", volumes_ / "Macintosh HD" + outside.path()},
        {"paths", {volumes_ / "Macintosh HD" + canary}}},
       rule},
      {{{"dir", volumes_ / "Elsewhere"}, {"paths", {volumes_ / "Elsewhere/canary"}}}, rule},
      {{{"dir", "~/Missing"}, {"paths", {h + "/Missing/x"}}}, rule},
      {{{"dir", "~"}, {"paths", {canary}}}, "path outside scan dir: " + canary + "\n"},
      {{{"dir", "~/Documents"}, {"paths", {h + "/Documents/../x"}}},
       "path outside scan dir: " + h + "/x\n"},
      {{{"dir", "~/Documents"}, {"paths", {h + "/Documents/x", h + "/Documents/../../x"}}},
       "path outside scan dir: " + util::DirName(h) + "/x\n"},
      {{{"dir", "~/Documents"}, {"paths", {h + "/Documents"}}},
       "path outside scan dir: " + h + "/Documents\n"},
      {{{"dir", "~/Documents"}, {"paths", {"Documents/x"}}},
       "path outside scan dir: Documents/x\n"},
      {{{"dir", "~/Documents/"}, {"paths", {h + "/Documentsx/y"}}},
       "path outside scan dir: " + h + "/Documentsx/y\n"},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/duplicates/clean", c.body.dump());
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body, c.answer) << c.body.dump();
  }
  // A refusal only counts if nothing was touched, so the files the rows point at, directly or
  // through links, must still be there.
  for (const auto& p : {canary, h + "/Documents/x", h + "x/copy"}) EXPECT_TRUE(PathExists(p)) << p;
}

// A clean names what the scan found (the folder's real place and each
// file's identity); without it, or with a place outside the rules, nothing
// is removed.
TEST_F(DupClean, RefusesACleanNotBoundToAScan) {
  const std::string binding =
      "body must carry the scan's \"real_dir\" and one of its \"ids\" per path\n";
  const std::string rule =
      "dir must be an absolute path under ~ or a mounted volume (/Volumes/…)\n";
  const std::string h = home_.path();
  WriteFile(h + "/Documents/x", 10);
  WriteFile(h + "/Documents/y", 10);
  TempDir outside;
  // A complete, valid binding. Each case below changes one field of it, so the refusal can be
  // traced to that field.
  const json good = Bound({{"dir", "~/Documents"}, {"paths", {h + "/Documents/x"}}});
  const std::string id = good["ids"][0];
  // Works on a copy, so the cases do not affect each other. A null value removes the key instead
  // of sending null, which is how the missing-field rows are built.
  auto with = [&](const char* key, json v) {
    json b = good;
    if (v.is_null()) {
      b.erase(key);
    } else {
      b[key] = v;
    }
    return b;
  };
  // A missing field, a wrong type, a count other than one per path or an unacceptable identity
  // gets the binding message; a `real_dir` that is a string but names an unacceptable place gets
  // the folder rule. "Documents/../Documents" leads to the right folder and is still refused, so
  // the value must already be in resolved form. The parent of the home and the volumes directory
  // itself are refused too.
  struct {
    json body;
    std::string answer;
  } cases[] = {
      {with("ids", nullptr), binding},
      {with("real_dir", nullptr), binding},
      {with("ids", json::array()), binding},
      {with("ids", {id, id}), binding},
      {with("ids", {5}), binding},
      {with("ids", {"1:2:3"}), binding},
      {with("real_dir", 5), binding},
      {with("real_dir", ""), rule},
      {with("real_dir", "Documents"), rule},
      {with("real_dir", h + "/Documents/../Documents"), rule},
      {with("real_dir", outside.path()), rule},
      {with("real_dir", util::DirName(h)), rule},
      {with("real_dir", util::RealPath(volumes_.path()).value_or("?")), rule},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/duplicates/clean", c.body.dump());
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body, c.answer) << c.body.dump();
  }
  EXPECT_TRUE(PathExists(h + "/Documents/x"));
}

// The scanned folder is swapped for a link to the victim's Documents after
// the scan: the clean removes nothing there, in either mode; a file
// replaced after the scan is kept too; an unchanged file is still removed.
TEST_F(DupClean, AFolderSwappedAfterTheScanKeepsTheVictimsFiles) {
  const std::string h = home_.path();
  struct {
    std::string name;
    std::string base;  // holds the scanned folders
  } places[] = {
      {"on a volume", volumes_ / "Shared"},
      {"in the home", h + "/Shared"},
  };
  for (const auto& place : places) {
    // Each mode has its own shared and victim folders, so files removed or links left by one round
    // do not disturb the next.
    for (const std::string mode : {"quarantine", "shred"}) {
      const std::string what = place.name + ", " + mode;
      const std::string dir = place.base + "/common-" + mode;
      const std::string docs = h + "/Documents/" + mode;  // the victim's folder
      // Three copies with the same bytes form one group. Two of them share a relative name with a
      // file of the victim, so once a link is in place the scanned path leads to that file.
      WriteText(dir + "/report.pdf", "shared copy");
      WriteText(dir + "/report (1).pdf", "shared copy");
      WriteText(dir + "/sub/report (2).pdf", "shared copy");
      const std::string victim = docs + "/report (1).pdf";
      WriteText(victim, "the victim's own report");
      WriteText(docs + "/sub/report (2).pdf", "the victim's other report");
      Scan scan = ScanDuplicates(dir);
      // All three must have been scanned, because the bodies below look their identities up in
      // this result.
      ASSERT_EQ(scan.ids.size(), 3u) << what;

      // The folder itself swapped for a link.
      ASSERT_EQ(rename(dir.c_str(), (dir + ".old").c_str()), 0);
      Symlink(docs, dir);
      // Uses the identities from before the swap. The path now reaches the victim's file, whose
      // identity differs, so the file is skipped with an error while the request itself still
      // answers 200.
      json s = Clean(CleanBody(scan, mode, {dir + "/report (1).pdf"}));
      EXPECT_EQ(s["removed"], 0) << what;
      EXPECT_EQ(s["skipped"], 1) << what;
      EXPECT_EQ(s["errors"][0].get<std::string>().find("changed since it was found: "), 0u)
          << what << ": " << s.dump();
      EXPECT_EQ(testing::ReadText(victim), "the victim's own report") << what;

      // A folder below it swapped for a link.
      ASSERT_EQ(unlink(dir.c_str()), 0);
      // Renaming the folder back leaves its files the same objects, so the scan taken at the start
      // still fits them. The last step, which expects a removal, depends on that.
      ASSERT_EQ(rename((dir + ".old").c_str(), dir.c_str()), 0);
      ASSERT_EQ(rename((dir + "/sub").c_str(), (dir + "/sub.old").c_str()), 0);
      Symlink(docs + "/sub", dir + "/sub");
      s = Clean(CleanBody(scan, mode, {dir + "/sub/report (2).pdf"}));
      EXPECT_EQ(s["removed"], 0) << what;
      EXPECT_EQ(s["skipped"], 1) << what;
      EXPECT_EQ(testing::ReadText(docs + "/sub/report (2).pdf"), "the victim's other report")
          << what;

      // The file itself replaced: same name, same bytes, another file.
      ASSERT_EQ(unlink((dir + "/report.pdf").c_str()), 0);
      WriteText(dir + "/report.pdf", "shared copy");
      s = Clean(CleanBody(scan, mode, {dir + "/report.pdf"}));
      EXPECT_EQ(s["removed"], 0) << what;
      EXPECT_EQ(s["skipped"], 1) << what;
      EXPECT_TRUE(PathExists(dir + "/report.pdf")) << what;

      // Unchanged: removed as before.
      s = Clean(CleanBody(scan, mode, {dir + "/report (1).pdf"}));
      EXPECT_EQ(s["removed"], 1) << what << ": " << s.dump();
      // "shared copy" is 11 bytes long.
      EXPECT_EQ(s["freed"], 11) << what;
      EXPECT_FALSE(PathExists(dir + "/report (1).pdf")) << what;
      // Quarantine moves the file aside, so its content can be checked there; shred leaves no copy
      // to read.
      if (mode == "quarantine") {
        EXPECT_EQ(testing::ReadText(
                      util::JoinPath(s["quarantine_dir"].get<std::string>(), "report (1).pdf")),
                  "shared copy")
            << what;
      }
      EXPECT_EQ(testing::ReadText(victim), "the victim's own report") << what;
    }
  }
}

TEST_F(DupClean, UnreadablePreferencesStopTheClean) {
  const std::string h = home_.path();
  WriteFile(h + "/Downloads/keep/b", 10);
  // The JSON ends before its closing brackets, so the exclusion list cannot be read. The file to
  // be cleaned lies in the folder that list names: going on without the list would remove a file
  // the user wanted kept, so the clean has to stop with 500.
  WriteText(h + "/Library/Application Support/tarvolk/prefs.json",
            R"({"excludes": ["~/Downloads/keep")");
  auto r = client_->Post("/api/duplicates/clean",
                         Bound({{"dir", "~"}, {"paths", {h + "/Downloads/keep/b"}}}).dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("cannot be read"), std::string::npos) << r.body;
  EXPECT_TRUE(PathExists(h + "/Downloads/keep/b"));
}

TEST_F(DupClean, RemovesCopiesInTheHomeAndOnVolumes) {
  const std::string h = home_.path();
  WriteFile(h + "/Downloads/a (1).bin", 300);
  WriteFile(h + "/Downloads/keep/b", 10);
  WriteFile(h + "/Documents/c", 20);
  WriteFile(volumes_ / "Backup/Photos/p (1).jpg", 40);
  WriteText(h + "/Library/Application Support/tarvolk/prefs.json",
            R"({"excludes": ["~/Downloads/keep"]})");
  // No mode is given and the answer names a quarantine folder, so quarantine is the default.
  // "Documents/./c" is normalised and accepted.
  json s = Clean(Bound(
      {{"dir", "~"},
       {"paths", {h + "/Downloads/a (1).bin", h + "/Downloads/keep/b", h + "/Documents/./c"}}}));
  EXPECT_EQ(s["removed"], 2);
  // 300 bytes from Downloads plus 20 from Documents; the 10 bytes in the excluded folder are not
  // counted. An exclusion skips that one file and lets the rest go ahead.
  EXPECT_EQ(s["freed"], 320);
  EXPECT_EQ(s["skipped"], 1);
  EXPECT_EQ(s["errors"], json({"excluded: " + h + "/Downloads/keep/b"}));
  EXPECT_TRUE(PathExists(h + "/Downloads/keep/b"));
  ASSERT_TRUE(s.contains("quarantine_dir"));
  EXPECT_TRUE(PathExists(util::JoinPath(s["quarantine_dir"].get<std::string>(), "a (1).bin")));

  // A folder on a volume is given by its absolute path and follows the same binding rules as one
  // in the home.
  json v = Clean(Bound({{"dir", volumes_ / "Backup/Photos"},
                        {"mode", "shred"},
                        {"paths", {volumes_ / "Backup/Photos/p (1).jpg"}}}));
  EXPECT_EQ(v["mode"], "shred");
  EXPECT_EQ(v["removed"], 1);
  EXPECT_FALSE(PathExists(volumes_ / "Backup/Photos/p (1).jpg"));
}

// The page rescans the home right after a duplicate clean: the copies just
// quarantined into the Trash are not duplicates of the originals, and the
// copy kept is never one in the Trash. Named, a folder in the Trash is
// searched.
TEST_F(DupClean, TheRescanAfterACleanLeavesTheTrashAlone) {
  const std::string h = home_.path();
  for (const char* mode : {"quarantine", "shred"}) {
    SCOPED_TRACE(mode);
    // The files are written anew for each mode. In the second round the first round's quarantined
    // copies still lie in the Trash, so the exact list of three expected below also shows that
    // they are left out. At 2 MiB the files pass the default size limit.
    WriteFile(h + "/Documents/a.bin", 2 * kMiB);
    WriteFile(h + "/Downloads/a copy.bin", 2 * kMiB);
    WriteFile(h + "/Downloads/b copy.bin", 2 * kMiB);
    json before = Get("/api/duplicates");
    ASSERT_EQ(before["groups"].size(), 1u);
    const json files = before["groups"][0]["files"];
    EXPECT_EQ(files, json({h + "/Documents/a.bin", h + "/Downloads/a copy.bin",
                           h + "/Downloads/b copy.bin"}));
    // Index 0 is the original in Documents, which is kept; the two copies after it are removed.
    json s = Clean(Bound({{"dir", "~"}, {"mode", mode}, {"paths", {files[1], files[2]}}}));
    EXPECT_EQ(s["removed"], 2);
    // Asked both with the defaults and with no size limit, so a quarantined copy cannot stay
    // hidden merely for being too small.
    for (const char* query : {"/api/duplicates", "/api/duplicates?dir=~&min_mb=0"}) {
      json after = Get(query);
      EXPECT_EQ(after["groups"], json::array()) << query << after.dump();
    }
    auto events = Stream("/api/duplicates/stream");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().data["groups"], json::array());
    if (std::string(mode) == "quarantine") {
      // The quarantine folder holds both copies, which are duplicates of each other, so naming it
      // directly yields one group. After a shred there is no such folder to search.
      json trash = Get("/api/duplicates?dir=" + s["quarantine_dir"].get<std::string>());
      ASSERT_EQ(trash["groups"].size(), 1u);
      EXPECT_EQ(trash["groups"][0]["files"][0],
                s["quarantine_dir"].get<std::string>() + "/a copy.bin");
    }
    EXPECT_TRUE(PathExists(h + "/Documents/a.bin"));
  }
}

// A folder reached through a link is judged where it really is: the home's
// protected folders stay protected.
TEST_F(DupClean, LinkedFolderInsideTheHomeKeepsProtectedFolders) {
  const std::string h = home_.path();
  WriteFile(h + "/Library/Mail/V10/msg.emlx", 10);
  // By name the message lies in "~/mail", inside the folder given, so the containment check
  // passes. What protects it is the real location under Library/Mail, and the result is a skipped
  // file in a normal answer, not a refused request.
  Symlink(h + "/Library/Mail", h + "/mail");
  json s = Clean(Bound({{"dir", "~/mail"}, {"paths", {h + "/mail/V10/msg.emlx"}}}));
  EXPECT_EQ(s["removed"], 0);
  EXPECT_EQ(s["skipped"], 1);
  EXPECT_TRUE(PathExists(h + "/Library/Mail/V10/msg.emlx"));
}

}  // namespace
}  // namespace tarvolk
