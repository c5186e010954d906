// The dashboard's connections. One thread accepts them and reads each
// request's head (request line and headers) without a worker, so a client
// that is idle, slow or gone costs a descriptor and a few bytes, never a
// worker. A request whose head has arrived goes to a fixed pool of workers,
// which read its body against the same deadline and answer it; when every
// worker is busy the request is answered 503 at once instead of waiting
// behind slow ones. At the limit of open connections the one waiting longest
// for its request is closed to make room.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace httplib {
class Stream;
}  // namespace httplib

namespace tarvolk::web {

struct ConnLimits {
  int workers = 64;                          // requests answered at once
  std::chrono::milliseconds request{10000};  // head and body of one request, from its first byte
  std::chrono::milliseconds idle{2000};      // wait for a connection's next request
  std::chrono::milliseconds write{30000};    // one write that cannot go on ends the connection
  std::chrono::milliseconds linger{2000};    // a refused body is read and dropped this long
  size_t head_max = 64 << 10;                // a longer request head answers 431
  size_t requests_per_connection = 100;
  size_t max_connections = 0;  // 0: from the descriptor limit
};

// Serves one request whose head is buffered in `conn`: reads the rest,
// answers, and sets `closed` when the request asked to close. `last` asks
// the answer to close the connection. False when the connection failed.
using RequestServer = std::function<bool(httplib::Stream& conn, bool last, bool& closed)>;

class Connections {
 public:
  // `listen_fd` is a bound, listening socket; it stays the caller's.
  Connections(int listen_fd, const ConnLimits& limits, RequestServer serve);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Accepts and serves until Stop(); then closes what waits, lets the
  // requests in progress finish and returns.
  void Run();
  // Ends Run(). Thread-safe; may come before Run().
  void Stop();

  // Connections open now (waiting or being served). Thread-safe.
  size_t open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// About the request the calling thread serves (false / nothing on any other
// thread):

// A check that is true once the client of this request has closed its
// connection; cheap (one poll), callable from any thread while the request
// is being served.
std::function<bool()> ClientGoneProbe();

// Ends the connection after this answer: what the client still sends of the
// request (a refused body) is never handed to a handler or read as a next
// request, only dropped for a moment so that the client sees the answer.
void CloseAfterAnswer();

// Whether CloseAfterAnswer was called for this request.
bool ClosingAfterAnswer();

}  // namespace tarvolk::web
