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
#include <chrono>

#include "platform/memory.h"
#include "smartclean/smartclean.h"
#include "util/strings.h"
#include "util/sys_error.h"
#include "web/answer.h"
#include "web/boundary.h"
#include "web/page.h"

namespace tarvolk::web {

// The library's server with its request reader opened to ours: requests
// reach it through the connections module, never through its own accept
// loop and thread pool.
class HttpServer : public httplib::Server {
 public:
  bool serveRequest(httplib::Stream& conn, bool last, bool& closed) {
    return process_request(conn, last, closed, nullptr);
  }
  int listenFd() const { return svr_sock_; }
  // Marks the server as stopping for the library's own loops (an answer
  // written in pieces stops at the next piece).
  void markStopping() { svr_sock_ = INVALID_SOCKET; }
};

struct Server::Impl {
  ~Impl() {
    if (listen_fd >= 0) close(listen_fd);
  }
  HttpServer http;
  Router router;
  Gate gate;
  ConnLimits limits;
  int listen_fd = -1;
  std::unique_ptr<Connections> conns;
};

namespace {

// Allocator arenas of the dashboard process: enough that its threads seldom
// wait for each other's allocations, few enough that what analyses free is
// held in few places and given back by the trim that ends each one.
constexpr int kArenas = 4;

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

// Whether the request says a body follows its head.
bool hasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// Whether the body is announced larger than the server takes.
bool tooLarge(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string v = req.get_header_value("Content-Length");
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
    return true;  // not a length the server could read
  }
  return std::stoull(v) > Server::kMaxBody;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}
Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Bind(const std::string& host, int port, Router router,
                                             std::string token, const ConnLimits& limits) {
  signal(SIGPIPE, SIG_IGN);
  PageCSP();  // hashed once, before the first request
  auto impl = std::make_unique<Impl>();
  impl->router = std::move(router);
  impl->limits = limits;
  auto& http = impl->http;
  http.set_socket_options(listenSocketOptions);
  http.set_tcp_nodelay(true);
  // The answer's Keep-Alive header tells the client how long the idle wait is.
  http.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
  http.set_keep_alive_max_count(limits.requests_per_connection);
  http.set_payload_max_length(kMaxBody);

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
  impl->listen_fd = http.listenFd();
  impl->gate = Gate{bound, std::move(token)};

  Impl* self = impl.get();
  // Every decision that needs no body is taken here, before the body is
  // read: the key, refusals, unknown paths and methods, bodies too large.
  // A request answered here whose body follows has that body dropped with
  // the connection, never read into memory or as a next request.
  http.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const bool body = hasBody(req);
    if (IsKeyExchange(req)) {
      AnswerKeyExchange(req, self->gate, res);
    } else if (auto why = Refusal(req, self->gate)) {
      fail(res, 403, *why);
    } else if (body && tooLarge(req)) {
      fail(res, 413, statusText(413));
    } else {
      auto m = self->router.Lookup(req.method, req.path);
      if (m.outcome == Router::Outcome::kFound) {
        // A body on a method whose body is never read would be read as the
        // next request: the connection ends after the answer.
        if (body && !readsBody(req)) CloseAfterAnswer();
        return R::Unhandled;
      }
      if (m.outcome == Router::Outcome::kNotFound) {
        fail(res, 404, statusText(404));
      } else {
        fail(res, 405, statusText(405));
        res.set_header("Allow", std::string(m.allow));
      }
    }
    if (body) CloseAfterAnswer();
    return R::Handled;
  });

  auto dispatch = [self](const httplib::Request& req, httplib::Response& res) {
    auto m = self->router.Lookup(req.method, req.path);
    if (m.outcome == Router::Outcome::kFound) (*m.handler)(req, res);
  };
  auto withBody = [dispatch](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
    // The request object is the server's own, not a constant; the body is
    // read into it as the server would for a plain handler, up to the
    // limit (a chunked body announces no length).
    auto& body = const_cast<httplib::Request&>(req).body;
    bool large = false;
    bool ok = read([&body, &large](const char* data, size_t n) {
      large = body.size() + n > kMaxBody;
      if (!large) body.append(data, n);
      return !large;
    });
    if (!ok) {
      CloseAfterAnswer();
      return fail(res, large ? 413 : 400, statusText(large ? 413 : 400));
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
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    SecurityHeaders(res);
    if (ClosingAfterAnswer()) {
      res.headers.erase("Keep-Alive");
      if (!res.has_header("Connection")) res.set_header("Connection", "close");
    }
  });

  impl->conns = std::make_unique<Connections>(
      impl->listen_fd, limits, [self](httplib::Stream& conn, bool last, bool& closed) {
        return self->http.serveRequest(conn, last, closed);
      });
  return std::unique_ptr<Server>(new Server(std::move(impl), bound));
}

Result<void> Server::Serve() {
  impl_->conns->Run();
  return {};
}

void Server::Stop() {
  if (!impl_) return;
  impl_->http.markStopping();
  impl_->conns->Stop();
}

size_t Server::openConnections() const { return impl_->conns->open(); }

Result<void> Listen(const std::string& addr, const std::string& token,
                    const std::function<void()>& bound) {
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
  // Long-lived and threaded: the allocator is kept from holding on to
  // what each analysis freed (before any thread starts).
  platform::LimitAllocatorArenas(kArenas);
  auto server = Server::Bind(host, port, Handler(), token);
  if (!server) return std::unexpected(server.error());
  if (bound) bound();
  smartclean::Start();  // runs for the life of the process
  auto served = (*server)->Serve();
  if (!served) return served;
  return Fail("serve: the server stopped");
}

}  // namespace tarvolk::web
