// Server-sent event streams: the stream headers, one event, and the
// progress stream that long analyses report through, throttled to one event
// per 50 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace httplib {
class DataSink;
struct Response;
}  // namespace httplib

namespace tarvolk::web {

// Writes the raw bytes of a stream to the client; false once the client
// cannot be written to any more.
using StreamWriter = std::function<bool(std::string_view)>;

// "event: NAME\ndata: JSON\n\n" with compact JSON (same escapes as
// answers). Empty when `v` cannot be encoded.
std::string sseEventText(std::string_view name, const nlohmann::ordered_json& v);

// Writes one event; false when the write failed. An event that cannot be
// encoded writes nothing and counts as written.
bool sseEvent(const StreamWriter& w, std::string_view name, const nlohmann::ordered_json& v);

// The progress of one stream. emit() may be called from several threads;
// events never interleave on the wire.
class ProgStream {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  explicit ProgStream(StreamWriter w, Now now = &Clock::now);

  // A progress report: written as a `progress` event {"path","scanned","stage"},
  // with "total" (the stage's count when it ends) when `total` is above 0,
  // unless one was written less than 50 ms ago (the first always passes).
  // A dropped report costs the lock and one clock read, and allocates
  // nothing. Nothing is written once stopped().
  void emit(std::string_view stage, const std::string& path, int64_t count, int64_t total = 0);

  // Writes one event under the stream's lock.
  void event(std::string_view name, const nlohmann::ordered_json& v);

  // Events are handed to the connection as they are written; this only
  // orders a final write after every emit in flight.
  void flush();

  // True once a write failed: the client has gone. Safe from any thread,
  // cheap enough to be polled per file as a stop token.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  void writeLocked(std::string_view text);

  std::mutex mu_;
  Clock::time_point last_{};
  bool sent_ = false;  // no progress written yet: the next one passes
  StreamWriter w_;
  Now now_;
  std::atomic<bool> stopped_{false};
};

// The skeleton of every stream endpoint: answers `res` 200 with an event
// stream, writes `start` with `params`, runs `op` with the progress stream
// and writes its result as `done`. The operation runs while the response is
// written, on the request's worker, after the handler has returned: `op`
// must own what it uses (capture by value, never the handler's locals). It
// can end early once stream.stopped() (the client has gone); when it did,
// a line naming `what` goes to standard error once it has returned (the
// work has ended), so whoever runs the dashboard sees a stopped analysis
// stop.
void RunStream(httplib::Response& res, nlohmann::ordered_json params,
               std::function<nlohmann::ordered_json(ProgStream&)> op, std::string what = "stream");

// Sets the stream headers on `res` (status 200, "text/event-stream",
// "Cache-Control: no-cache") and hands `body` a writer to the connection
// when the response is written.
void sseStart(httplib::Response& res, std::function<void(const StreamWriter&)> body);

}  // namespace tarvolk::web
