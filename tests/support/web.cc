/*
 * Runs the dashboard server and its clients for tests, either in this process or as a spawned
 * binary. WebServer binds first and then serves on its own thread, so the port is known once the
 * constructor returns. WebClient sends its plain requests through Send, where withKey fills in a
 * missing cookie; Stream does the same for bodies read piece by piece. Background writes the
 * child's output to files, and the waiting helpers poll those files or the process through
 * WaitUntil.
 */
#include "support/web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "web/token.h"

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child the
// environment as it stands at the start.
extern char** environ;

namespace tarvolk::testing {

// Port 0 lets the system choose. Both failures throw before the thread exists, so there is nothing
// to join then. The thread holds `this`, which is why the object must stay in place.
WebServer::WebServer(web::Router router, const web::ConnLimits& limits) {
  auto token = web::NewToken();
  if (!token) throw std::runtime_error(token.error().message);
  token_ = *token;
  auto bound = web::Server::Bind("127.0.0.1", 0, std::move(router), token_, limits);
  if (!bound) throw std::runtime_error(bound.error().message);
  server_ = std::move(*bound);
  thread_ = std::thread([this] { (void)server_->Serve(); });
}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// process, and Serve still uses server_.
WebServer::~WebServer() {
  server_->Stop();
  thread_.join();
}

std::string WebServer::cookie() const { return web::TokenCookieName(port()) + "=" + token_; }

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

WebClient::WebClient(const WebServer& server) : WebClient(server.port(), server.token()) {}

WebClient::WebClient(int port, std::string token)
    : port_(port), token_(std::move(token)), client_("127.0.0.1", port) {
  client_.set_keep_alive(true);
  client_.set_read_timeout(60, 0);
}

std::string WebClient::cookie() const {
  return token_.empty() ? "" : web::TokenCookieName(port_) + "=" + token_;
}

// A Cookie the test gives wins, even an empty or wrong one, so a test can send a bad key from a
// client that holds a good one.
httplib::Headers WebClient::withKey(const httplib::Headers& headers) const {
  httplib::Headers h = headers;
  if (!token_.empty() && h.find("Cookie") == h.end()) h.emplace("Cookie", cookie());
  return h;
}

Reply WebClient::Send(const std::string& method, const std::string& path,
                      const httplib::Headers& headers, const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = withKey(headers);
  req.body = body;
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  Reply r;
  // On failure the Reply is still untouched, so its status is 0.
  if (!client_.send(req, res, err)) return r;
  r.status = res.status;
  r.headers = res.headers;
  r.body = res.body;
  return r;
}

httplib::Headers WebClient::PageHeaders(const std::string& method) const {
  std::string host = "127.0.0.1:" + std::to_string(port_);
  httplib::Headers h = {{"Host", host}, {"Sec-Fetch-Site", "same-origin"}};
  if (method != "GET" && method != "HEAD") h.emplace("Origin", "http://" + host);
  if (method == "POST") h.emplace("Content-Type", "application/json");
  if (!token_.empty()) h.emplace("Cookie", cookie());
  return h;
}

Reply WebClient::Get(const std::string& path) { return Send("GET", path, PageHeaders("GET")); }

Reply WebClient::Post(const std::string& path, const std::string& json_body) {
  return Send("POST", path, PageHeaders("POST"), json_body);
}

// Adds no page headers, only the cookie. An empty result from the library becomes 0, as in Reply.
int WebClient::Stream(const std::string& path, const httplib::Headers& headers,
                      const std::function<bool(std::string_view)>& on_data) {
  auto res = client_.Get(path, withKey(headers), [&](const char* data, size_t n) {
    return on_data(std::string_view(data, n));
  });
  return res ? res->status : 0;
}

}  // namespace tarvolk::testing

namespace tarvolk::testing {

// Binds port 0 and reads the chosen number back with getsockname. The socket is closed before
// returning so that the caller can bind the port; nothing reserves it in between.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    throw std::runtime_error("no free port");
  }
  close(s);
  return ntohs(a.sin_port);
}

// `done` is tried before the clock is looked at, so it runs at least once even with 0 seconds.
bool WaitUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Background::Background(const std::vector<std::string>& args, const std::string& binary) {
  std::string out = dir_ / "out", err = dir_ / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string bin = binary.empty() ? std::string(TARVOLK_BINARY) : binary;
  std::vector<std::string> argv_s = {bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, so it must be complete before this loop and
  // stay unchanged until the spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + bin);
}

Background::~Background() {
  // A status of -1 means the child has not been reaped, so pid_ still names it. After a successful
  // Wait the number may belong to another process and must not be killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Background::WaitForOutput(const std::string& text, double seconds) const {
  return WaitUntil([&] { return out().find(text) != std::string::npos; }, seconds);
}

int Background::Wait(double seconds) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  WaitUntil(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      seconds);
  return status_;
}

std::string WaitForKey(const Background& dash) {
  const std::string mark = "?token=";
  std::string key;
  WaitUntil([&] {
    std::string out = dash.out();
    auto at = out.find(mark);
    if (at == std::string::npos) return false;
    auto end = out.find('\n', at);
    // The line must be complete, or a half-written key could be returned. In "?token=abc\n" the
    // newline is 10 past the mark's start; less the mark's 7 that leaves the 3 characters of
    // "abc".
    if (end == std::string::npos) return false;
    key = out.substr(at + mark.size(), end - at - mark.size());
    return true;
  });
  return key;
}

std::string Background::out() const { return ReadText(dir_ / "out"); }
std::string Background::err() const { return ReadText(dir_ / "err"); }

}  // namespace tarvolk::testing
