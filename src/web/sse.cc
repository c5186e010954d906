/*
 * Turns JSON values into server-sent events and writes them to an HTTP response while a long
 * operation runs. RunStream wraps an operation in a body for sseStart, which cpp-httplib calls
 * later with a sink; inside it a ProgStream writes `start`, throttled progress and `done`. One
 * mutex orders the writes, and the first failed write sets a flag that silences the stream and
 * tells the operation to end early.
 */
#include "web/sse.h"

#include <httplib.h>

#include <cstdio>

#include "util/json_text.h"

namespace tarvolk::web {

namespace {
constexpr auto kThrottle = std::chrono::milliseconds(50);
}

// The 16 extra bytes are the fixed text: 7 for "event: ", 7 for "\ndata: " with its newline, and 2
// for the blank line that ends the event. JSON escapes newlines inside strings, so compact output
// stays on one data line.
std::string sseEventText(std::string_view name, const nlohmann::ordered_json& v) {
  std::string data = util::JSONText(v, -1);
  if (data.empty()) return "";
  std::string out;
  out.reserve(name.size() + data.size() + 16);
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

bool sseEvent(const StreamWriter& w, std::string_view name, const nlohmann::ordered_json& v) {
  std::string text = sseEventText(name, v);
  if (text.empty()) return true;
  return w(text);
}

ProgStream::ProgStream(StreamWriter w, Now now) : w_(std::move(w)), now_(now) {}

// The caller holds mu_. The first failed write is final: stopped_ is never reset.
void ProgStream::writeLocked(std::string_view text) {
  if (text.empty() || stopped()) return;
  if (!w_(text)) stopped_.store(true, std::memory_order_relaxed);
}

void ProgStream::emit(std::string_view stage, const std::string& path, int64_t count,
                      int64_t total) {
  std::lock_guard lock(mu_);
  auto t = now_();
  // Without sent_, the first report would be measured against the zero last_ and could be dropped
  // under a clock that starts near zero. A report exactly 50 ms after the last one passes.
  if (sent_ && t - last_ < kThrottle) return;
  if (stopped()) return;
  sent_ = true;
  last_ = t;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["path"] = path;
  data["scanned"] = count;
  data["stage"] = stage;
  if (total > 0) data["total"] = total;
  writeLocked(sseEventText("progress", data));
}

// Not throttled and leaves last_ alone, so `start` and `done` go out however recent the last
// progress was.
void ProgStream::event(std::string_view name, const nlohmann::ordered_json& v) {
  std::lock_guard lock(mu_);
  writeLocked(sseEventText(name, v));
}

void ProgStream::flush() { std::lock_guard lock(mu_); }

void sseStart(httplib::Response& res, std::function<void(const StreamWriter&)> body) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // The exact type "text/event-stream": cpp-httplib built with compression
  // compresses every other text type, holding the events back until the
  // response ends (ours is built without it; the type keeps that true).
  res.set_chunked_content_provider("text/event-stream",
                                   [body = std::move(body)](size_t, httplib::DataSink& sink) {
                                     bool ok = true;
                                     // `w` refers to locals of this call, so the body must not
                                     // keep it after returning. Once a write fails, `ok` stays
                                     // false and the sink is not touched again.
                                     StreamWriter w = [&sink, &ok](std::string_view text) {
                                       if (ok) ok = sink.write(text.data(), text.size());
                                       return ok;
                                     };
                                     try {
                                       body(w);
                                     } catch (...) {
                                       // Nothing may escape into the server's writer; the client
                                       // sees the stream end without `done`.
                                       return false;
                                     }
                                     // Returning false breaks the response off; only a fully
                                     // written stream reaches sink.done(), which ends the chunked
                                     // body properly.
                                     if (!ok) return false;
                                     sink.done();
                                     return true;
                                   });
}

void RunStream(httplib::Response& res, nlohmann::ordered_json params,
               std::function<nlohmann::ordered_json(ProgStream&)> op, std::string what) {
  sseStart(res, [params = std::move(params), op = std::move(op),
                 what = std::move(what)](const StreamWriter& w) {
    ProgStream stream(w);
    stream.event("start", params);
    nlohmann::ordered_json result = op(stream);
    if (stream.stopped()) {
      std::fprintf(stderr, "tarvolk dashboard: %s stopped: its page closed the stream\n",
                   what.c_str());
      return;
    }
    stream.event("done", result);
    stream.flush();
  });
}

}  // namespace tarvolk::web
