// The dashboard's HTTP server: bound first (so a taken port is known before
// anything else happens), then served with a pool of workers large enough
// for the page's parallel scans and open event streams, behind the boundary
// and its key.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/error.h"
#include "web/connections.h"
#include "web/router.h"

namespace tarvolk::web {

class Server {
 public:
  static constexpr size_t kMaxBody = 16u << 20;  // larger bodies answer 413

  // Binds `host`:`port` (0: any free port) with the boundary, whose key is
  // `token`, and `router`; `limits` bound what each connection may hold
  // (the defaults are the dashboard's). The error is "listen tcp HOST:PORT:
  // bind: REASON" (for example "address already in use"). Ignores SIGPIPE
  // for the process: a client that leaves must not end it.
  static Result<std::unique_ptr<Server>> Bind(const std::string& host, int port, Router router,
                                              std::string token, const ConnLimits& limits = {});

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // Serves until Stop(); the error when serving fails.
  Result<void> Serve();
  // Ends Serve(); requests in progress finish. Thread-safe.
  void Stop();

  // Connections open now. Thread-safe.
  size_t openConnections() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl, int port);
  std::unique_ptr<Impl> impl_;
  int port_;
};

// The route table of the dashboard: every area's routes.
Router Handler();

// The `dashboard` command's server: binds `addr` ("127.0.0.1:8787") with
// the key `token`, calls `bound` (the browser is opened there, once the port
// is known to be ours), starts the smart-clean scheduler and serves until
// the server fails. Returns only with the failure.
Result<void> Listen(const std::string& addr, const std::string& token,
                    const std::function<void()>& bound = {});

}  // namespace tarvolk::web
