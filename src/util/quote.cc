/*
 * Turns text into forms that a shell, an AppleScript literal or a URI path reads back as the same
 * text. Each function makes one pass over the bytes, and shWord falls back to shQuote at the first
 * character outside its plain set.
 */
#include "util/quote.h"

namespace tarvolk::util {

std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // "it's" comes out as 'it'\''s', three adjoining pieces that the shell joins into one word.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shWord(std::string_view s) {
  // An empty word must become '' or it would vanish from the command line.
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

std::string PercentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 after the shift; 0xC3
    // becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace tarvolk::util
