#include "util/json_text.h"

#include <nlohmann/json.hpp>

namespace tarvolk::util {

namespace {
// The three characters only ever appear inside strings in encoded JSON, so a
// pass over the text escapes exactly those.
std::string EscapeHTML(std::string s) {
  size_t extra = 0;
  for (char c : s) {
    if (c == '<' || c == '>' || c == '&') extra += 5;
  }
  if (extra == 0) return s;
  std::string out;
  out.reserve(s.size() + extra);
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

template <class J>
std::string Encode(const J& v, int indent) {
  return EscapeHTML(v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}
}  // namespace

std::string JSONText(const nlohmann::ordered_json& v, int indent) { return Encode(v, indent); }
std::string JSONText(const nlohmann::json& v, int indent) { return Encode(v, indent); }

}  // namespace tarvolk::util
