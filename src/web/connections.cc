#include "web/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "web/answer.h"
#include "web/boundary.h"

namespace tarvolk::web {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Descriptors kept free for what the requests open (walks, files, tools).
constexpr size_t kSpareDescriptors = 256;

int msUntil(Clock::time_point t) {
  auto ms = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// poll(2) of one descriptor; the events that came, 0 on time-out.
short pollOne(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n > 0) return p.revents;
    if (n == 0 || errno != EINTR) return 0;
  }
}

// True once the peer has closed or reset the connection: readable with
// nothing to read, or an error.
bool peerGone(int fd) {
  short ev = pollOne(fd, POLLIN, 0);
  if (ev & (POLLERR | POLLHUP | POLLNVAL)) return true;
  if (!(ev & POLLIN)) return false;
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ipAndPort(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf);
    port = ntohs(in6.sin6_port);
  }
  ip = buf;
}

// A short answer written by the accepting thread itself, never waiting:
// the connection's send buffer is empty, and a client that does not read
// loses the answer, not the thread.
void answerNow(int fd, int status, const char* reason, std::string_view message) {
  httplib::Response r;
  fail(r, status, message);
  SecurityHeaders(r);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  out += r.body;
  (void)send(fd, out.data(), out.size(), MSG_DONTWAIT);
}

}  // namespace

// One client connection: the stream a request is read from and answered
// on, and the bytes received ahead of it.
class ClientConn : public httplib::Stream {
 public:
  enum class State { kIdle, kHead, kDraining };

  ClientConn(int fd, const ConnLimits& limits) : fd_(fd), limits_(limits) { waitIdle(); }
  ~ClientConn() override { close(fd_); }

  bool is_readable() const override { return off_ < in_.size() || readable(); }
  bool is_writable() const override {
    return (pollOne(fd_, POLLOUT, static_cast<int>(limits_.write.count())) & POLLOUT) &&
           !peerGone(fd_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ < in_.size()) {
      size_t n = std::min(size, in_.size() - off_);
      memcpy(ptr, in_.data() + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!readable()) return -1;
      ssize_t n = recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (peerGone(fd_)) return -1;  // a stream learns at once that its client left
    for (;;) {
      if (!(pollOne(fd_, POLLOUT, static_cast<int>(limits_.write.count())) & POLLOUT)) return -1;
      ssize_t n = send(fd_, ptr, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ipAndPort(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ipAndPort(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

  int fd() const { return fd_; }
  State state() const { return state_; }
  Clock::time_point deadline() const { return deadline_; }
  Clock::time_point since() const { return since_; }
  size_t served() const { return served_; }

  // Waiting for the next request: an idle wait, or at once the request
  // whose bytes already came.
  void waitIdle() {
    in_.erase(0, off_);
    off_ = 0;
    scanned_ = 0;
    state_ = State::kIdle;
    since_ = Clock::now();
    deadline_ = since_ + limits_.idle;
    if (!in_.empty()) startRequest();
  }

  // Refused: nothing more is answered; what still comes is dropped until
  // the client closes or the linger time is over.
  void drain() {
    shutdown(fd_, SHUT_WR);
    in_.clear();
    off_ = 0;
    state_ = State::kDraining;
    deadline_ = Clock::now() + limits_.linger;
  }

  // Reads what has arrived. False when the connection is over (closed by
  // the client, failed, or its head too long: then answered 431).
  bool receive() {
    char buf[16384];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      if (state_ == State::kDraining) continue;
      if (state_ == State::kIdle) startRequest();
      in_.append(buf, static_cast<size_t>(n));
      if (in_.size() > limits_.head_max && !headComplete()) {
        answerNow(fd_, 431, "Request Header Fields Too Large", "431 request header too large");
        return false;
      }
      if (static_cast<size_t>(n) < sizeof buf) return true;
    }
  }

  // Whether the buffered bytes hold a whole request head.
  bool headComplete() {
    if (state_ != State::kHead) return false;
    for (size_t i = scanned_; i < in_.size(); i++) {
      if (in_[i] != '\n') continue;
      if ((i >= 1 && in_[i - 1] == '\n') || (i >= 2 && in_[i - 1] == '\r' && in_[i - 2] == '\n')) {
        return true;
      }
    }
    scanned_ = in_.size() >= 2 ? in_.size() - 2 : 0;
    return false;
  }

  void countRequest() { served_++; }
  bool close_after = false;

 private:
  void startRequest() {
    state_ = State::kHead;
    deadline_ = Clock::now() + limits_.request;
  }

  // Waits for bytes until the request's deadline.
  bool readable() const { return pollOne(fd_, POLLIN, msUntil(deadline_)) != 0; }

  int fd_;
  const ConnLimits& limits_;
  std::string in_;  // received, from off_ not yet read
  size_t off_ = 0;
  size_t scanned_ = 0;  // head search resumes here
  State state_ = State::kIdle;
  Clock::time_point since_;     // start of the current wait
  Clock::time_point deadline_;  // end of the idle wait, or of the request
  size_t served_ = 0;
};

namespace {

thread_local ClientConn* current = nullptr;

// The largest number of open connections: what the descriptor limit allows
// besides the spare ones. The soft limit is raised first (macOS starts
// processes with 256).
size_t connectionLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 64;
  const rlim_t want = 8192;
  if (r.rlim_cur < want && (r.rlim_max == RLIM_INFINITY || r.rlim_max > r.rlim_cur)) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  size_t cur = r.rlim_cur == RLIM_INFINITY ? want : static_cast<size_t>(r.rlim_cur);
  return cur > kSpareDescriptors + 64 ? cur - kSpareDescriptors : 64;
}

}  // namespace

struct Connections::Impl {
  Impl(int fd, const ConnLimits& l, RequestServer s)
      : listen_fd(fd), limits(l), serve(std::move(s)) {
    if (limits.max_connections == 0) limits.max_connections = connectionLimit();
    fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    int p[2];
    if (pipe(p) == 0) {
      for (int end : p) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
      }
      wake_read = p[0];
      wake_write = p[1];
    }
  }
  ~Impl() {
    if (wake_read >= 0) close(wake_read);
    if (wake_write >= 0) close(wake_write);
  }

  void wake() {
    char c = 1;
    if (wake_write >= 0) (void)::write(wake_write, &c, 1);
  }

  // --- the accepting thread ---

  void run();
  bool acceptAll();  // false: out of descriptors
  void dispatch(std::unique_ptr<ClientConn> c);
  void evictOldest();
  void takeReturned();

  // --- the workers ---

  void work();
  void serveOne(std::unique_ptr<ClientConn> c);
  void giveBack(std::unique_ptr<ClientConn> c);

  int listen_fd;
  ConnLimits limits;
  RequestServer serve;
  int wake_read = -1, wake_write = -1;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> open_count{0};

  std::vector<std::unique_ptr<ClientConn>> waiting;  // accepting thread only

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<ClientConn>> ready;      // heads arrived, for the workers
  std::vector<std::unique_ptr<ClientConn>> returned;  // served, waiting for their next request
  // Connections handed to the workers and not yet done with (queued or being
  // served). Counting these rather than waiting workers keeps a worker that
  // has not started yet, or is on its way back, from looking busy.
  int taken = 0;
  std::vector<std::thread> workers;
};

void Connections::Impl::run() {
  for (int i = 0; i < limits.workers; i++) workers.emplace_back([this] { work(); });
  std::vector<pollfd> fds;
  bool accepting = true;
  while (!stopping.load()) {
    fds.clear();
    fds.push_back({wake_read, POLLIN, 0});
    fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
    auto next = Clock::now() + std::chrono::seconds(1);
    for (const auto& c : waiting) {
      fds.push_back({c->fd(), POLLIN, 0});
      next = std::min(next, c->deadline());
    }
    int n = poll(fds.data(), fds.size(), accepting ? msUntil(next) : std::min(msUntil(next), 10));
    if (n < 0 && errno != EINTR) break;
    if (n < 0) continue;
    accepting = true;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(wake_read, buf, sizeof buf) > 0) {
      }
    }
    const auto now = Clock::now();
    std::vector<std::unique_ptr<ClientConn>> still;
    still.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); i++) {
      auto& c = waiting[i];
      bool keep = true;
      if (fds[i + 2].revents & (POLLIN | POLLERR | POLLHUP)) keep = c->receive();
      if (keep && c->headComplete()) {
        dispatch(std::move(c));
        continue;
      }
      if (keep && now >= c->deadline()) keep = false;  // idle too long, or too slow
      if (keep) {
        still.push_back(std::move(c));
      } else {
        c.reset();
        open_count--;
      }
    }
    waiting = std::move(still);
    takeReturned();
    // Out of descriptors with nothing to close: the listening socket rests
    // for a moment instead of waking the loop at once.
    if (fds[1].revents & POLLIN) accepting = acceptAll();
  }
  // Stopping: what waits is closed; requests in progress finish.
  open_count -= waiting.size();
  waiting.clear();
  {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
  for (auto& t : workers) t.join();
  workers.clear();
  std::lock_guard lock(mu);
  open_count -= ready.size() + returned.size();
  ready.clear();
  returned.clear();
}

bool Connections::Impl::acceptAll() {
  for (int i = 0; i < 64; i++) {
    int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (waiting.empty()) return false;
        evictOldest();
        continue;
      }
      return true;  // none left (the listening socket is not blocking)
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (open_count.load() >= limits.max_connections) {
      if (waiting.empty()) {
        answerNow(fd, 503, "Service Unavailable", "503 server busy");
        close(fd);
        continue;
      }
      evictOldest();
    }
    open_count++;
    waiting.push_back(std::make_unique<ClientConn>(fd, limits));
  }
  return true;
}

// The connection that has waited longest for its request makes room: a
// client that sends its request at once is never the one.
void Connections::Impl::evictOldest() {
  auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
    return a->since() < b->since();
  });
  if (oldest == waiting.end()) return;
  waiting.erase(oldest);
  open_count--;
}

void Connections::Impl::takeReturned() {
  std::vector<std::unique_ptr<ClientConn>> back;
  {
    std::lock_guard lock(mu);
    back.swap(returned);
  }
  for (auto& c : back) {
    if (c->headComplete()) {
      dispatch(std::move(c));  // its next request came with the last one
    } else {
      waiting.push_back(std::move(c));
    }
  }
}

void Connections::Impl::dispatch(std::unique_ptr<ClientConn> c) {
  {
    std::lock_guard lock(mu);
    if (taken < limits.workers) {
      taken++;
      ready.push_back(std::move(c));
      cv.notify_one();
      return;
    }
  }
  answerNow(c->fd(), 503, "Service Unavailable", "503 server busy");
  c.reset();
  open_count--;
}

void Connections::Impl::work() {
  std::unique_lock lock(mu);
  for (;;) {
    cv.wait(lock, [this] { return !ready.empty() || stopping.load(); });
    if (ready.empty()) return;  // stopping
    auto c = std::move(ready.front());
    ready.pop_front();
    lock.unlock();
    serveOne(std::move(c));
    lock.lock();
    taken--;
  }
}

void Connections::Impl::serveOne(std::unique_ptr<ClientConn> c) {
  c->countRequest();
  const bool last = c->served() >= limits.requests_per_connection;
  bool closed = false;
  current = c.get();
  bool ok = false;
  try {
    ok = serve(*c, last, closed);
  } catch (...) {
    ok = false;  // the server's own handlers catch; nothing may end the worker
  }
  current = nullptr;
  platform::ReleaseFreeMemoryIfAsked();
  if (ok && c->close_after && !stopping.load()) {
    c->drain();
    return giveBack(std::move(c));
  }
  if (!ok || closed || last || c->close_after || stopping.load()) {
    c.reset();
    open_count--;
    return;
  }
  c->waitIdle();
  giveBack(std::move(c));
}

void Connections::Impl::giveBack(std::unique_ptr<ClientConn> c) {
  {
    std::lock_guard lock(mu);
    if (stopping.load()) {
      c.reset();
      open_count--;
      return;
    }
    returned.push_back(std::move(c));
  }
  wake();
}

Connections::Connections(int listen_fd, const ConnLimits& limits, RequestServer serve)
    : impl_(std::make_unique<Impl>(listen_fd, limits, std::move(serve))) {}

Connections::~Connections() { Stop(); }

void Connections::Run() {
  if (impl_->stopping.load()) return;
  impl_->run();
}

void Connections::Stop() {
  impl_->stopping.store(true);
  {
    std::lock_guard lock(impl_->mu);
    impl_->cv.notify_all();
  }
  impl_->wake();
}

size_t Connections::open() const { return impl_->open_count.load(); }

std::function<bool()> ClientGoneProbe() {
  if (current == nullptr) return [] { return false; };
  int fd = current->fd();
  return [fd] { return peerGone(fd); };
}

void CloseAfterAnswer() {
  if (current != nullptr) current->close_after = true;
}

bool ClosingAfterAnswer() { return current != nullptr && current->close_after; }

}  // namespace tarvolk::web
