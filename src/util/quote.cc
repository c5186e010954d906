#include "util/quote.h"

namespace tarvolk::util {

std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shWord(std::string_view s) {
  if (s.empty()) return shQuote(s);
  for (char c : s) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!safe) {
      switch (c) {
        case '.':
        case '_':
        case '/':
        case '@':
        case '%':
        case '+':
        case '=':
        case ':':
        case ',':
        case '-': safe = true; break;
        default: break;
      }
    }
    if (!safe) return shQuote(s);
  }
  return std::string(s);
}

std::string appleQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace tarvolk::util
