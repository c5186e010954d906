#include "web/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "smartclean/smartclean.h"
#include "util/strings.h"
#include "util/sys_error.h"
#include "web/answer.h"
#include "web/boundary.h"
#include "web/page.h"

namespace tarvolk::web {

struct Server::Impl {
  httplib::Server http;
  Router router;
};

namespace {

// A write that cannot go on for this long ends the connection: a stalled
// event-stream client does not hold its worker for ever.
constexpr time_t kWriteTimeoutSeconds = 30;
constexpr time_t kReadTimeoutSeconds = 10;
constexpr size_t kKeepAliveRequests = 100;

// The listening socket: reusable right after a restart, but never shared
// with another process bound to the same port (the library's default
// SO_REUSEPORT would let a second dashboard bind the taken port).
// Answers go out at once: the server writes headers and body separately,
// and with Nagle's algorithm a small answer waits for the client's delayed
// acknowledgement (about 40 ms). Accepted sockets inherit the option.
void listenSocketOptions(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  fcntl(sock, F_SETFD, FD_CLOEXEC);
}

// The system's reason why `host`:`port` cannot be bound, lower-case.
std::string bindReason(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return util::AsciiLower(gai_strerror(rc));
  std::string reason = "cannot bind";
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s < 0) {
      reason = util::sysReason(errno);
      continue;
    }
    listenSocketOptions(s);
    if (bind(s, ai->ai_addr, ai->ai_addrlen) != 0) {
      reason = util::sysReason(errno);
    } else if (listen(s, 1) != 0) {
      reason = util::sysReason(errno);
    }
    close(s);
  }
  freeaddrinfo(list);
  return reason;
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "400 bad request";
    case 403: return "403 forbidden";
    case 404: return "404 page not found";
    case 405: return "405 method not allowed";
    case 413: return "413 request body too large";
    case 414: return "414 request URI too long";
    default: return status >= 500 ? "500 internal server error" : "request failed";
  }
}

// Methods whose body the server reads before routing.
bool readsBody(const httplib::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
         req.method == "DELETE";
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}
Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Bind(const std::string& host, int port, Router router) {
  signal(SIGPIPE, SIG_IGN);
  PageCSP();  // hashed once, before the first request
  auto impl = std::make_unique<Impl>();
  impl->router = std::move(router);
  auto& http = impl->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_socket_options(listenSocketOptions);
  http.set_tcp_nodelay(true);
  http.set_read_timeout(kReadTimeoutSeconds, 0);
  http.set_write_timeout(kWriteTimeoutSeconds, 0);
  http.set_payload_max_length(kMaxBody);
  http.set_keep_alive_max_count(kKeepAliveRequests);

  int bound = port;
  if (port == 0) {
    bound = http.bind_to_any_port(host);
  } else if (!http.bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    return Fail(util::Format("listen tcp %s:%d: bind: %s", host.c_str(), port,
                             bindReason(host, port).c_str()));
  }

  Impl* self = impl.get();
  // Every decision that needs no body is taken here, before the body is
  // read: refusals, unknown paths and methods. A request with a body then
  // still passes through the body handlers below, which drain it, so its
  // bytes are never read as a next request on the connection.
  http.set_pre_routing_handler([self, bound](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (auto why = Refusal(req, bound)) {
      fail(res, 403, *why);
    } else {
      auto m = self->router.Lookup(req.method, req.path);
      if (m.outcome == Router::Outcome::kFound) return R::Unhandled;
      if (m.outcome == Router::Outcome::kNotFound) {
        fail(res, 404, statusText(404));
      } else {
        fail(res, 405, statusText(405));
        res.set_header("Allow", std::string(m.allow));
      }
    }
    if (!readsBody(req)) return R::Handled;
    // The body is drained as plain bytes: the multipart reader would stop
    // at the first malformed part and leave the rest on the connection.
    // The request is the server's own object, not a constant.
    const_cast<httplib::Request&>(req).headers.erase("Content-Type");
    return R::Unhandled;
  });

  auto dispatch = [self](const httplib::Request& req, httplib::Response& res) {
    if (res.status != -1) return;  // answered before routing
    auto m = self->router.Lookup(req.method, req.path);
    if (m.outcome == Router::Outcome::kFound) (*m.handler)(req, res);
  };
  auto withBody = [dispatch](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
    if (res.status != -1) {
      read([](const char*, size_t) { return true; });  // drained, not kept
      return;
    }
    // The request object is the server's own, not a constant; the body is
    // read into it as the server would for a plain handler.
    auto& body = const_cast<httplib::Request&>(req).body;
    bool ok = read([&body](const char* data, size_t n) {
      body.append(data, n);
      return true;
    });
    if (!ok) {
      if (res.status == -1) res.status = 400;
      return;
    }
    dispatch(req, res);
  };
  http.Get(".*", dispatch);
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Patch(".*", withBody);
  http.Delete(".*", withBody);

  http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        if (!res.body.empty()) return R::Unhandled;
        fail(res, res.status, statusText(res.status));
        return R::Handled;
      }));
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        res.headers.clear();
        fail(res, 500, "internal error: " + what);
      });
  http.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { SecurityHeaders(res); });

  return std::unique_ptr<Server>(new Server(std::move(impl), bound));
}

Result<void> Server::Serve() {
  if (!impl_->http.listen_after_bind()) return Fail("serve: accepting connections failed");
  return {};
}

void Server::Stop() {
  if (impl_) impl_->http.stop();
}

Result<void> Listen(const std::string& addr, const std::function<void()>& bound) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail("listen tcp " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port = 0;
  try {
    port = std::stoi(addr.substr(colon + 1));
  } catch (...) {
    return Fail("listen tcp " + addr + ": invalid port");
  }
  if (port < 0 || port > 65535) return Fail("listen tcp " + addr + ": invalid port");
  auto server = Server::Bind(host, port, Handler());
  if (!server) return std::unexpected(server.error());
  if (bound) bound();
  smartclean::Start();  // runs for the life of the process
  auto served = (*server)->Serve();
  if (!served) return served;
  return Fail("serve: the server stopped");
}

}  // namespace tarvolk::web
