/*
 * Provides the text operations other code builds on: trimming, splitting, case folding, escaping
 * and formatting. Utf8SeqLen is the common judge of valid UTF-8 for the escaping functions and
 * ValidUtf8, which step by its length, or by one byte when it returns 0, and so get past bad
 * input. Quote and Printable are one loop with a flag that selects what is escaped. Functions that
 * return views point into the caller's text, which must outlive them.
 */
#include "util/strings.h"

#include <utf8proc.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tarvolk::util {

namespace {
// A fixed list instead of the C library's isspace: the locale has no effect, and a negative char
// can be passed without undefined behaviour.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII,
  // and those above 0xF4 because they would pass U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is invalid and nothing past the view is touched.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects values that fit a shorter form or exceed Unicode's range. E0 80 AF, for example,
  // decodes to 0x2F, which is below 0x800, so it cannot pass as a disguised "/".
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  // Surrogates are not characters in UTF-8; ED A0 80 decodes to 0xD800 and is refused here.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}
}  // namespace

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) b++;
  while (e > b && IsSpace(s[e - 1])) e--;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) i++;
    // Trailing white space leaves start at the end of the text; the test keeps that from adding an
    // empty field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    // The piece after the last separator is added even when empty, so the result has one more
    // piece than there are separators: "a,,b," gives "a", "", "b" and "".
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t p = s.find('\n', start);
    // The last line may lack its newline. Setting p to the size makes start pass the end, which
    // stops the loop; "a\n\nb" gives "a", "" and "b".
    if (p == std::string_view::npos) p = s.size();
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Appends `s` with every byte that is not valid UTF-8 as \xNN and control
// characters escaped. In `quoted` form (Quote) the quote and backslash are
// escaped too and \a \b \f \v named; otherwise (Printable) the C1 and
// bidirectional controls become \uNNNN.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      out += Format("\\x%02x", c);
      // Only one byte is skipped, so a valid character right after a bad byte is still recognised.
      i++;
      continue;
    }
    if (n > 1) {
      // C1 controls (a terminal may take U+009B for an escape sequence) and
      // the bidirectional controls that reorder how a line reads.
      uint32_t cp = 0;
      for (size_t k = 0; !quoted && k < n; k++) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. Later bytes add six bits each, so C2 9B becomes 0x9B. In quoted form the
        // loop does not run and cp stays 0.
        cp = k == 0 ? (b & (0xFF >> (n + 1))) : ((cp << 6) | (b & 0x3F));
      }
      if (!quoted && ((cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
                      (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))) {
        out += Format("\\u%04x", cp);
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    const char* named = nullptr;
    switch (c) {
      case '\n': named = "\\n"; break;
      case '\t': named = "\\t"; break;
      case '\r': named = "\\r"; break;
      case '"': named = quoted ? "\\\"" : nullptr; break;
      case '\\': named = quoted ? "\\\\" : nullptr; break;
      case '\a': named = quoted ? "\\a" : nullptr; break;
      case '\b': named = quoted ? "\\b" : nullptr; break;
      case '\f': named = quoted ? "\\f" : nullptr; break;
      case '\v': named = quoted ? "\\v" : nullptr; break;
      default: break;
    }
    if (named != nullptr) {
      out += named;
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
    i++;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs its own copy of the arguments.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating null, which n does not count; the extra byte is cut off
    // again afterwards. An error or an empty result leaves out empty.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

namespace {

std::string localTimeText(int64_t unix_seconds, const char* format) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return "";
  // Large enough for both formats used below: 16 characters for a four-digit year, and still under
  // 32 for any year an int can hold.
  char buf[32];
  strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string LocalDate(int64_t unix_seconds) { return localTimeText(unix_seconds, "%Y-%m-%d"); }

std::string LocalDateTime(int64_t unix_seconds) {
  return localTimeText(unix_seconds, "%Y-%m-%d %H:%M");
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      // U+FFFD in UTF-8, once for each rejected byte, so a three-byte character missing its last
      // byte gives two of them.
      out += "\xEF\xBF\xBD";
      i++;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {
      char c = static_cast<char>(*p);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      p++;
      left--;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // keep an invalid byte as it is
      out += static_cast<char>(*p);
      p++;
      left--;
      continue;
    }
    // Four bytes hold any code point. The lower-case form may differ in length from the original,
    // so input advances by n and output grows by m.
    utf8proc_uint8_t enc[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string Normalize(std::string_view s) {
  std::string out;
  for (char c : Lower(s)) {
    // Bytes of multi-byte characters fall outside both ranges and are dropped: "Café 2" becomes
    // "caf2".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

}  // namespace tarvolk::util
