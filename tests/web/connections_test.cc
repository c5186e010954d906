// Slow, idle and abandoned clients: they hold no worker, a request that
// takes too long is cut at its deadline, a full pool answers at once, and
// at the limit of connections the one waiting longest makes room.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/support.h"
#include "support/web.h"
#include "web/answer.h"

namespace tarvolk::web {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;
using testing::WebClient;
using testing::WebServer;

// A raw client socket to the server; closed on destruction.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return ok_; }
  bool Send(std::string_view s) {
    return send(fd_, s.data(), s.size(), 0) == static_cast<ssize_t>(s.size());
  }
  // True once the server has closed the connection (what it sent before is
  // read and dropped).
  bool Closed() {
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return false;
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      received_.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string received_;
};

// Handlers: one that answers at once, one that holds its worker until the
// test lets it go.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int holding = 0;
};

Router routes(Hold& gate) {
  Router r;
  r.Get("/api/t/ping", [](const httplib::Request&, httplib::Response& res) {
    writeJSON(res, SortedObject({{"ok", true}}));
  });
  r.Post("/api/t/echo", [](const httplib::Request& req, httplib::Response& res) {
    writeJSON(res, SortedObject({{"size", req.body.size()}}));
  });
  r.Get("/api/t/hold", [&gate](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gate.mu);
    gate.holding++;
    gate.cv.notify_all();
    gate.cv.wait_for(lock, 30s, [&] { return gate.open; });
    writeJSON(res, SortedObject({{"ok", true}}));
  });
  return r;
}

TEST(Connections, TwoHundredSlowClientsDoNotStopThePagesRequests) {
  testing::TempHome home;
  Hold gate;
  ConnLimits limits;
  limits.idle = 60s;  // the quiet ones stay for the whole test
  WebServer server(routes(gate), limits);
  const std::string head = "GET /api/t/ping HTTP/1.1\r\nHost: " + server.host() + "\r\n";
  // 80 that send their head a byte at a time and never finish it, 80 that
  // connect and say nothing, 40 whose refused body never comes.
  std::vector<std::unique_ptr<RawClient>> slow, idle, bodies;
  for (int i = 0; i < 80; i++) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(slow.back()->ok());
    ASSERT_TRUE(slow.back()->Send(head.substr(0, 5)));
  }
  for (int i = 0; i < 80; i++) {
    idle.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(idle.back()->ok());
  }
  for (int i = 0; i < 40; i++) {
    bodies.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(bodies.back()->ok());
    ASSERT_TRUE(bodies.back()->Send("POST /api/t/echo HTTP/1.1\r\nHost: " + server.host() +
                                    "\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 100000\r\n\r\n{"));
  }
  std::atomic<bool> trickling = true;
  std::jthread trickle([&] {
    for (size_t at = 5; trickling && at < head.size(); at++) {
      for (auto& c : slow) c->Send(head.substr(at, 1));
      std::this_thread::sleep_for(200ms);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return server.server().openConnections() >= 160; }));

  // The page's requests: keep-alive, new connections, a body; all answered
  // while the slow ones stay connected.
  WebClient page(server);
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(page.Get("/api/t/ping").status, 200) << i;
    WebClient fresh(server);
    EXPECT_EQ(fresh.Get("/api/t/ping").status, 200) << i;
    EXPECT_EQ(page.Post("/api/t/echo", "{\"a\":1}").body, "{\n  \"size\": 7\n}\n");
  }
  EXPECT_GE(server.server().openConnections(), 160u);
  size_t slowOpen = 0;
  for (auto& c : slow) slowOpen += c->Closed() ? 0 : 1;
  EXPECT_EQ(slowOpen, slow.size());
  // The refused bodies were answered without being waited for.
  for (auto& c : bodies) {
    EXPECT_TRUE(WaitUntil([&] { return c->Closed(); })) << c->received();
    EXPECT_TRUE(c->received().starts_with("HTTP/1.1 403 ")) << c->received();
  }
  trickling = false;
}

TEST(Connections, ARequestIsCutAtItsDeadlineAndAnIdleConnectionAfterItsWait) {
  testing::TempHome home;
  Hold gate;
  ConnLimits limits;
  limits.request = 600ms;
  limits.idle = 300ms;
  WebServer server(routes(gate), limits);
  // A head that never ends, a byte every 100 ms: closed although it never
  // stops sending.
  RawClient slow(server.port());
  std::atomic<bool> done = false;
  std::jthread trickle([&] {
    for (int i = 0; !done && i < 100; i++) {
      slow.Send("G");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return slow.Closed(); }, 8));
  done = true;
  // A connection that never sends.
  RawClient quiet(server.port());
  EXPECT_TRUE(WaitUntil([&] { return quiet.Closed(); }, 8));
  // A keyed request whose body stops coming: answered 400 and closed.
  RawClient stalled(server.port());
  ASSERT_TRUE(stalled.Send("POST /api/t/echo HTTP/1.1\r\nHost: " + server.host() +
                           "\r\nCookie: " + server.cookie() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
  EXPECT_TRUE(WaitUntil([&] { return stalled.Closed(); }, 8));
  EXPECT_TRUE(stalled.received().starts_with("HTTP/1.1 400 ")) << stalled.received();
  // The page goes on being answered.
  WebClient page(server);
  EXPECT_EQ(page.Get("/api/t/ping").status, 200);
}

TEST(Connections, AFullPoolAnswersAtOnceInsteadOfQueueing) {
  testing::TempHome home;
  Hold gate;
  ConnLimits limits;
  limits.workers = 2;
  WebServer server(routes(gate), limits);
  std::vector<std::jthread> holders;
  for (int i = 0; i < 2; i++) {
    holders.emplace_back([&] {
      WebClient c(server);
      EXPECT_EQ(c.Get("/api/t/hold").status, 200);
    });
  }
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.holding == 2; }));
  }
  // Both workers are held until the gate opens: an answer now cannot have
  // waited for either.
  WebClient page(server);
  auto busy = page.Get("/api/t/ping");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "503 server busy\n");
  EXPECT_EQ(busy.header("X-Content-Type-Options"), "nosniff");
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  holders.clear();
  EXPECT_EQ(WebClient(server).Get("/api/t/ping").status, 200);
}

TEST(Connections, AtTheLimitTheConnectionWaitingLongestMakesRoom) {
  testing::TempHome home;
  Hold gate;
  ConnLimits limits;
  limits.max_connections = 30;
  limits.idle = 60s;
  WebServer server(routes(gate), limits);
  std::vector<std::unique_ptr<RawClient>> quiet;
  for (int i = 0; i < 40; i++) {
    quiet.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(quiet.back()->ok());
    // One at a time, so their order is the order they waited in.
    ASSERT_TRUE(WaitUntil([&] {
      return server.server().openConnections() == static_cast<size_t>(std::min(i + 1, 30));
    }));
  }
  // The first ten made room for the last ten.
  for (int i = 0; i < 10; i++) EXPECT_TRUE(WaitUntil([&] { return quiet[i]->Closed(); })) << i;
  for (int i = 10; i < 40; i++) EXPECT_FALSE(quiet[i]->Closed()) << i;
  WebClient page(server);
  EXPECT_EQ(page.Get("/api/t/ping").status, 200);
}

}  // namespace
}  // namespace tarvolk::web
