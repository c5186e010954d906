// Test support for the dashboard: the real server in this process on a free
// loopback port, and a client that sends exactly the headers a test gives.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "web/router.h"
#include "web/server.h"

namespace tarvolk::testing {

// The dashboard server on 127.0.0.1 and a port chosen by the system,
// serving `router` (the product's routes by default) with a fresh key until
// destroyed. Create TempHome and FakeTools first: HOME and PATH must not
// change while it runs.
class WebServer {
 public:
  explicit WebServer(web::Router router = web::Handler(), const web::ConnLimits& limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return server_->port(); }
  // "127.0.0.1:PORT", the Host the page sends.
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }
  const std::string& token() const { return token_; }
  // "Cookie" header value that carries the key, as the page's browser sends it.
  std::string cookie() const;
  web::Server& server() { return *server_; }

 private:
  std::string token_;
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
};

// One answer; status 0 when no answer came.
struct Reply {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
};

// A client of one server, keeping its connection between requests.
class WebClient {
 public:
  // A client holding the server's key, as the page after its first load.
  explicit WebClient(const WebServer& server);
  // A client of the dashboard on `port`; with `token` it holds that key,
  // without it holds none.
  explicit WebClient(int port, std::string token = "");

  // Sends `method path` with the given headers and body. The library adds
  // only what a test does not give: Host (127.0.0.1:PORT), Content-Length,
  // Accept, User-Agent, and the key's cookie when the client holds a key and
  // the test gives no Cookie; it adds no Content-Type. Answers are
  // decompressed.
  Reply Send(const std::string& method, const std::string& path,
             const httplib::Headers& headers = {}, const std::string& body = "");

  // As the page calls: same-origin headers, and on POST the JSON type.
  Reply Get(const std::string& path);
  Reply Post(const std::string& path, const std::string& json_body);

  // The headers the page's fetch sends for `method` (POST: with the JSON type).
  httplib::Headers PageHeaders(const std::string& method) const;

  // A stream read: `on_data` gets each piece of the body as it arrives and
  // returns false to drop the connection. Returns the status.
  int Stream(const std::string& path, const httplib::Headers& headers,
             const std::function<bool(std::string_view)>& on_data);

  httplib::Client& raw() { return client_; }
  // The "Cookie" header value with the client's key ("" without one).
  std::string cookie() const;

 private:
  httplib::Headers withKey(const httplib::Headers& headers) const;

  int port_;
  std::string token_;
  httplib::Client client_;
};

}  // namespace tarvolk::testing

namespace tarvolk::testing {

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The tarvolk binary (or a copy of it at `binary`) running in the
// background with `args`, in the current environment; standard output and
// error go to files. Killed on destruction if still running.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args, const std::string& binary = "");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until standard output contains `text`; false after `seconds`.
  bool WaitForOutput(const std::string& text, double seconds = 10) const;
  // Waits for the process to end by itself; its exit status, or -1 after
  // `seconds`.
  int Wait(double seconds = 10);
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The key in the address the dashboard command printed ("open
// http://...?token=KEY"), once printed; "" when not printed within 10 s.
std::string WaitForKey(const Background& dash);

// Polls `done` every 10 ms until it is true or `seconds` pass.
bool WaitUntil(const std::function<bool()>& done, double seconds = 10);

}  // namespace tarvolk::testing
