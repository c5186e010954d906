/*
 * Turns values into HTTP answers and request input into checked values. Data goes out as JSON
 * through SendBody, errors as plain text through fail. On the way in, a bad query number falls
 * back to its default, while a bad body is an error for the caller to answer: ParseBody decodes
 * it, then the member readers tell a member that is absent or null from one of the wrong type.
 */
#include "web/answer.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

#include "util/fs.h"
#include "util/json_text.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::web {

void writeJSON(httplib::Response& res, const nlohmann::ordered_json& v) {
  res.status = 200;
  std::string body = util::JSONText(v, 2);
  body += '\n';
  SendBody(res, std::move(body), "application/json; charset=utf-8");
}

void SendBody(httplib::Response& res, std::string body, const char* contentType) {
  // A content provider of known length is written as it is; only bodies
  // set as content or chunked providers pass the library's compressor.
  auto shared = std::make_shared<const std::string>(std::move(body));
  // The lambda shares ownership of the text, which is read after this function has returned; the
  // library may ask for it in several pieces, each by offset and length.
  res.set_content_provider(shared->size(), contentType,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void fail(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  std::string body(message);
  body += '\n';
  // Keeps a browser from guessing another type, such as HTML, from the text of the message.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(body), "text/plain; charset=utf-8");
}

// Sorts pointers, as the elements of an initializer list are const and cannot be moved. The sort
// is stable and a repeated key is assigned again, so the last one given wins: b=1, a=2, b=3 gives
// {"a": 2, "b": 3}.
nlohmann::ordered_json SortedObject(
    std::initializer_list<std::pair<std::string, nlohmann::ordered_json>> members) {
  std::vector<const std::pair<std::string, nlohmann::ordered_json>*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto* m : order) obj[m->first] = m->second;
  return obj;
}

Result<nlohmann::json> ParseBody(const httplib::Request& req) {
  // A stream read decodes the first value and leaves the rest unread.
  std::istringstream in(req.body);
  nlohmann::json j;
  try {
    in >> j;
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return Fail(msg);
  }
  return j;
}

std::string QueryString(const httplib::Request& req, const std::string& name) {
  return req.get_param_value(name);
}

int64_t QueryInt(const httplib::Request& req, const std::string& name, int64_t def, int64_t min,
                 int64_t max) {
  std::string s = req.get_param_value(name);
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes a "-" but no "+", so a leading one is skipped here.
  if (first != last && *first == '+') ++first;
  if (first == last) return def;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(first, last, v, 10);
  // `p` must reach the end: "12x" parses as 12 but stops at the x and gives `def`, as does a
  // number too big for int64_t. `def` itself is not held to [min, max].
  if (ec != std::errc() || p != last || v < min || v > max) return def;
  return v;
}

std::string expandDir(std::string_view dir) {
  if (dir.empty() || dir == "~") return util::Home();
  // Only "~" before a slash is expanded here; "~name" is passed through as it stands.
  if (dir.starts_with("~/")) return util::JoinPath(util::Home(), dir.substr(2));
  return std::string(dir);
}

std::string RFC3339Local(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // Fails when the year does not fit in `tm`; the answer is then empty.
  if (localtime_r(&t, &tm) == nullptr) return "";
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  // The sign is taken before the division, which would lose it for offsets under an hour. -12600
  // gives '-', then 12600 / 3600 = 3 and 210 % 60 = 30: "-03:30".
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  return util::Format("%s%c%02ld:%02ld", date, sign, off / 3600, off / 60 % 60);
}

// Only a number shows its value; other kinds are named by type alone. The views need not end in a
// NUL, so they are printed by length.
std::string memberTypeError(const nlohmann::json& v, std::string_view key, std::string_view type) {
  std::string what;
  if (v.is_number()) {
    what = "number " + v.dump();
  } else if (v.is_string()) {
    what = "string";
  } else if (v.is_boolean()) {
    what = "bool";
  } else if (v.is_array()) {
    what = "array";
  } else if (v.is_object()) {
    what = "object";
  } else {
    what = v.type_name();
  }
  return util::Format("json: cannot unmarshal %s into field \"%.*s\" of type %.*s", what.c_str(),
                      static_cast<int>(key.size()), key.data(), static_cast<int>(type.size()),
                      type.data());
}

namespace {
// Gives null for a missing member, a JSON null and a body that is not an object, so the readers
// below take all three as not given. The pointer leads into `obj` and must not outlive it.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

Result<std::optional<bool>> BoolMember(const nlohmann::json& obj, std::string_view key) {
  const auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return Fail(memberTypeError(*v, key, "bool"));
  return v->get<bool>();
}

Result<std::optional<std::string>> StringMember(const nlohmann::json& obj, std::string_view key) {
  const auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return Fail(memberTypeError(*v, key, "string"));
  return v->get<std::string>();
}

// An empty array gives an empty list, not nullopt. One bad element fails the whole list, and the
// error then speaks of the element: ["a", 1] reports number 1 against "string", not "[]string".
Result<std::optional<std::vector<std::string>>> StringsMember(const nlohmann::json& obj,
                                                              std::string_view key) {
  const auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) return Fail(memberTypeError(*v, key, "[]string"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return Fail(memberTypeError(e, key, "string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace tarvolk::web
