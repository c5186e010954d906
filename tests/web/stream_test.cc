// Event streams: the throttle, the format on the wire, events reaching the
// client while the operation runs, and a stream noticing its client left.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/support.h"
#include "support/web.h"
#include "util/exec.h"
#include "web/sse.h"

namespace tarvolk::web {
namespace {

using nlohmann::ordered_json;
using testing::WebClient;
using testing::WebServer;
using namespace std::chrono_literals;

// Tests the event stream at two levels. The ProgStream tests pass a sink that records or refuses
// writes, plus a clock that reads fake_ms, so the throttle is checked without sleeping; each test
// sets fake_ms before it emits. The StreamTest tests run the handlers of streamRoutes on a real
// server, with the Shared struct carrying signals between the handler's thread and the client. The
// events helper cuts a received body back into single events for checking.
std::atomic<int64_t> fake_ms{0};
ProgStream::Clock::time_point fakeNow() {
  return ProgStream::Clock::time_point(std::chrono::milliseconds(fake_ms.load()));
}

TEST(ProgStream, ThrottleDropsReportsWithin50ms) {
  std::vector<std::string> wire;
  ProgStream s(
      [&](std::string_view t) {
        wire.emplace_back(t);
        return true;
      },
      &fakeNow);
  // Time of each report in ms; whether it is written.
  std::vector<std::pair<int64_t, bool>> reports = {
      {0, true},    // the first always passes, however early
      {10, false},  // 10 ms later
      {49, false},  // strictly less than 50 ms
      {50, true},   // 50 ms after the last one sent
      {60, false}, {99, false}, {150, true}, {151, false},
  };
  std::vector<std::string> want;
  // The gap is measured from the last report sent, not the last one offered: 99 is dropped because
  // it is 49 ms after 50, while 150 is 100 ms after it and passes.
  for (const auto& [ms, sent] : reports) {
    fake_ms = ms;
    std::string path = "/p/" + std::to_string(ms) + "<x>";
    s.emit("walk", path, ms);
    if (sent) {
      want.push_back("event: progress\ndata: {\"path\":\"/p/" + std::to_string(ms) +
                     "\\u003cx\\u003e\",\"scanned\":" + std::to_string(ms) +
                     ",\"stage\":\"walk\"}\n\n");
    }
  }
  EXPECT_EQ(wire, want);
}

TEST(ProgStream, TotalFollowsTheStageWhenKnown) {
  std::vector<std::string> wire;
  ProgStream s(
      [&](std::string_view text) {
        wire.emplace_back(text);
        return true;
      },
      &fakeNow);
  fake_ms = 0;
  s.emit("hash", "/a", 697, 10000);
  // Moving 100 ms on gets the second report past the throttle. Its total of 0 means unknown, so
  // the field is left out instead of being sent as zero.
  fake_ms = 100;
  s.emit("walk", "/b", 3, 0);
  EXPECT_EQ(wire,
            (std::vector<std::string>{
                "event: progress\ndata: {\"path\":\"/a\",\"scanned\":697,\"stage\":\"hash\","
                "\"total\":10000}\n\n",
                "event: progress\ndata: {\"path\":\"/b\",\"scanned\":3,\"stage\":\"walk\"}\n\n"}));
}

TEST(ProgStream, StopsWritingOnceAWriteFailed) {
  int writes = 0;
  ProgStream s(
      [&](std::string_view) {
        // Counts attempts, since returning false tells the stream that the write failed.
        writes++;
        return false;
      },
      &fakeNow);
  EXPECT_FALSE(s.stopped());
  fake_ms = 0;
  s.emit("lens", "/a", 1);
  EXPECT_TRUE(s.stopped());
  // A full second later the throttle cannot be what holds the next report back, so the count of 1
  // is due to the stopped state. The closing event is held back too.
  fake_ms = 1000;
  s.emit("lens", "/b", 2);
  s.event("done", ordered_json::object());
  EXPECT_EQ(writes, 1);
}

// The events of a body, split at the blank line.
std::vector<std::string> events(const std::string& body) {
  std::vector<std::string> out;
  for (size_t i = 0; i < body.size();) {
    size_t end = body.find("\n\n", i);
    if (end == std::string::npos) {
      out.push_back(body.substr(i));  // a torn event
      break;
    }
    // The blank line stays with its event, so "A\n\nB" splits into "A\n\n" and "B".
    out.push_back(body.substr(i, end + 2 - i));
    i = end + 2;
  }
  return out;
}

// What a stream test's operation and the client share.
struct Shared {
  // Guards client_saw_progress, which the client's thread sets and the handler waits on.
  std::mutex mu;
  std::condition_variable cv;
  bool client_saw_progress = false;
  // A promise takes one value, so /api/t/left can be requested once per Shared.
  std::promise<bool> stopped;
};

// The handlers keep a reference to shared, so it must outlive the server that owns the returned
// router.
Router streamRoutes(Shared& shared) {
  Router r;
  r.Get("/api/t/quiet", [](const httplib::Request&, httplib::Response& res) {
    RunStream(res, ordered_json{{"dir", "/x<y"}}, [](ProgStream&) {
      return ordered_json{{"total", 3}};
    });
  });
  // Reports once, then waits for the client to say it has the report.
  r.Get("/api/t/live", [&shared](const httplib::Request&, httplib::Response& res) {
    RunStream(res, ordered_json::object(), [&shared](ProgStream& s) {
      s.emit("hash", "/first", 1);
      std::unique_lock lock(shared.mu);
      // The predicate covers a notification sent before the wait begins. After 10 s the wait gives
      // false, so a buffered stream fails the test instead of hanging it.
      bool seen = shared.cv.wait_for(lock, 10s, [&] { return shared.client_saw_progress; });
      return ordered_json{{"seen_while_running", seen}};
    });
  });
  // Eight workers report as fast as they can with large paths.
  r.Get("/api/t/busy", [](const httplib::Request&, httplib::Response& res) {
    RunStream(res, ordered_json::object(), [](ProgStream& s) {
      std::vector<std::jthread> workers;
      for (int w = 0; w < 8; w++) {
        workers.emplace_back([&s, w] {
          // One slash and 32768 copies of the worker's own letter, a to h, so a mix of two
          // workers' writes would be visible.
          std::string path = "/" + std::string(32 << 10, static_cast<char>('a' + w));
          auto end = std::chrono::steady_clock::now() + 600ms;
          for (int64_t n = 0; std::chrono::steady_clock::now() < end; n++) s.emit("walk", path, n);
        });
      }
      // Destroying a jthread joins it, so no worker can still use s when the result is returned.
      workers.clear();
      return ordered_json{{"ok", true}};
    });
  });
  // Reports until the client has gone (or 20 s pass).
  r.Get("/api/t/left", [&shared](const httplib::Request&, httplib::Response& res) {
    RunStream(res, ordered_json::object(), [&shared](ProgStream& s) {
      auto end = std::chrono::steady_clock::now() + 20s;
      for (int64_t n = 0; !s.stopped() && std::chrono::steady_clock::now() < end; n++) {
        s.emit("walk", "/p", n);
        std::this_thread::sleep_for(5ms);
      }
      shared.stopped.set_value(s.stopped());
      return ordered_json::object();
    });
  });
  // What a tool started from a handler inherits.
  r.Get("/api/t/fds", [](const httplib::Request&, httplib::Response& res) {
    // $$ is the shell's own process id, so the listing shows what the shell inherited. The
    // trailing true keeps ls from being the last command, which a shell may run in its own place.
    auto out = util::Exec("sh", {"-c", "ls /proc/$$/fd; true"});
    res.set_content(out.output, "text/plain");
  });
  return r;
}

class StreamTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Declared before server_, so it is built before the handlers refer to it and destroyed after
  // the server.
  Shared shared_;
  WebServer server_{streamRoutes(shared_)};
  WebClient client_{server_};
};

TEST_F(StreamTest, AQuietOperationSendsStartAndDone) {
  std::string body;
  int status = client_.Stream("/api/t/quiet", client_.PageHeaders("GET"), [&](std::string_view d) {
    body += d;
    return true;
  });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body,
            "event: start\ndata: {\"dir\":\"/x\\u003cy\"}\n\n"
            "event: done\ndata: {\"total\":3}\n\n");
}

TEST_F(StreamTest, ProgressArrivesWhileTheOperationRunsEvenWhenCompressionIsAccepted) {
  auto headers = client_.PageHeaders("GET");
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  std::string body;
  auto res = client_.raw().Get("/api/t/live", headers, [&](const char* d, size_t n) {
    body.append(d, n);
    // The whole body so far is searched, since the marker may be split between two chunks.
    if (body.find("event: progress\n") != std::string::npos) {
      std::lock_guard lock(shared_.mu);
      shared_.client_saw_progress = true;
      shared_.cv.notify_all();
    }
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  // The value is true only if the client read the report before the operation returned.
  EXPECT_NE(body.find("event: done\ndata: {\"seen_while_running\":true}\n\n"), std::string::npos)
      << body;
}

TEST_F(StreamTest, ReportsFromEightThreadsNeverInterleave) {
  std::string body;
  // Timing starts before the request, so elapsed covers the whole operation and the limit below
  // cannot come out too low.
  auto t0 = std::chrono::steady_clock::now();
  client_.Stream("/api/t/busy", client_.PageHeaders("GET"), [&](std::string_view d) {
    body += d;
    return true;
  });
  auto elapsed = std::chrono::steady_clock::now() - t0;
  auto evs = events(body);
  ASSERT_GE(evs.size(), 3u);
  EXPECT_TRUE(evs.front().starts_with("event: start\n"));
  EXPECT_EQ(evs.back(), "event: done\ndata: {\"ok\":true}\n\n");
  size_t progress = 0;
  for (size_t i = 1; i + 1 < evs.size(); i++) {
    const auto& e = evs[i];
    ASSERT_TRUE(e.starts_with("event: progress\ndata: {\"path\":\"/")) << e.substr(0, 80);
    // "event: progress\n" is 16 characters and "data: " is 6, so the JSON starts at 22; the 24
    // also takes off the two closing newlines. Parsing without exceptions lets a torn event fail
    // as discarded.
    auto data = nlohmann::json::parse(e.substr(22, e.size() - 24), nullptr, false);
    ASSERT_FALSE(data.is_discarded()) << "torn event";
    std::string path = data["path"];
    // One worker's path, whole.
    EXPECT_EQ(path.size(), (32u << 10) + 1);
    EXPECT_EQ(path.find_first_not_of(path[1], 1), std::string::npos);
    progress++;
  }
  EXPECT_GE(progress, 1u);
  // At most one report per 50 ms got through.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // For a 600 ms run this allows 600 / 50 + 1 = 13 reports, the extra one being the report at time
  // zero.
  EXPECT_LE(progress, static_cast<size_t>(ms / 50 + 1));
}

TEST_F(StreamTest, AStreamWhoseClientLeftIsStopped) {
  auto stopped = shared_.stopped.get_future();
  {
    // The inner scope destroys this client before the wait begins.
    WebClient leaving(server_);
    leaving.Stream("/api/t/left", leaving.PageHeaders("GET"), [](std::string_view d) {
      return d.find("event: progress") == std::string_view::npos;  // leave at the first
    });
  }
  // The handler gives up after 20 s, so within 30 s a stream that missed the departure reports
  // false instead of timing out here.
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
}

TEST_F(StreamTest, ToolsStartedFromAHandlerInheritOnlyTheStandardStreams) {
  // Other clients hold connections open: a keep-alive one and a stream.
  WebClient idle(server_);
  ASSERT_EQ(idle.Get("/api/t/quiet").status, 200);
  auto fds = client_.Get("/api/t/fds");
  ASSERT_EQ(fds.status, 200);
  // A server socket or another client's connection passed on to the shell would appear as a
  // further number.
  EXPECT_EQ(fds.body, "0\n1\n2");
}

}  // namespace
}  // namespace tarvolk::web
