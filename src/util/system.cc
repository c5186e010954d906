/*
 * Answers questions about the system by running small tools and parsing their text, beside two
 * helpers that normalise names. LastUsed depends on parseMdlsDate to turn a zoned date into Unix
 * time before it is shown in local time, and falls back to the file's modification time. Notify
 * builds its script with NotifyScript and leaves the display to the platform layer.
 */
#include "util/system.h"

#include <utf8proc.h>

#include <cstdio>

#include "platform/desktop.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::util {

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
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::optional<int64_t> parseMdlsDate(std::string_view text) {
  // "2025-10-03 18:30:00 +0000"
  int y, mo, d, h, mi, sec, n = 0;
  char sign;
  unsigned zone;
  std::string t(TrimView(text));
  // The eight conversions must succeed, and %n, which is not counted among them, must show that
  // the whole text was consumed. The length test then refuses shortened fields such as a one-digit
  // month.
  if (sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4u%n", &y, &mo, &d, &h, &mi, &sec, &sign, &zone,
             &n) != 8 ||
      static_cast<size_t>(n) != t.size() || (sign != '+' && sign != '-') || mo < 1 || mo > 12 ||
      d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || zone % 100 > 59 || zone / 100 > 23 ||
      t.size() != 25) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's
  // days_from_civil).
  int yy = y - (mo <= 2);
  // Years are counted from March, which puts the leap day last. For 2025-10-03 era is 5, yoe 25,
  // doy 216 and doe 9347, so days is 730485 + 9347 - 719468 = 20364.
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  int64_t offset = (static_cast<int64_t>(zone / 100) * 60 + zone % 100) * 60;
  if (sign == '-') offset = -offset;
  // The offset is how far the written time runs ahead of UTC, so it is subtracted: 18:30 at +0200
  // loses 7200 seconds and becomes 16:30 UTC.
  return days * 86400 + h * 3600 + mi * 60 + sec - offset;
}

std::string LastUsed(const std::string& path) {
  auto r = Exec("mdls", {"-name", "kMDItemLastUsedDate", "-raw", path}, QueryOptions());
  if (!r.ok() || r.output.empty() || r.output == "(null)") {
    auto mt = ModTime(path);
    return mt ? LocalDate(*mt) : "";
  }
  if (auto t = parseMdlsDate(r.output)) return LocalDate(*t);
  size_t sp = r.output.find(' ');
  // With no space in the output, sp is npos and substr returns the whole text.
  return r.output.substr(0, sp);
}

std::vector<std::string> RunningPIDs(const std::string& pattern) {
  auto r = Exec("pgrep", {"-fl", pattern}, QueryOptions());
  std::vector<std::string> out;
  if (!r.ok() || r.output.empty()) return out;
  for (auto& line : Lines(r.output)) {
    // A line needs text before its first space, where the pid stands; others are dropped.
    size_t sp = line.find(' ');
    if (sp != std::string::npos && sp > 0) out.push_back(std::move(line));
  }
  return out;
}

std::string NotifyScript(const std::string& title, const std::string& message) {
  std::string m, t;
  for (char c : message) {
    if (c == '\\') {
      m += "\\\\";
    } else if (c == '"') {
      m += "\\\"";
    } else if (c == '\n') {
      // A line break in the message becomes a space, so it stays on one line inside the literal.
      m += ' ';
    } else {
      m += c;
    }
  }
  for (char c : title) {
    if (c == '\\') {
      t += "\\\\";
    } else if (c == '"') {
      t += "\\\"";
    } else {
      t += c;
    }
  }
  return "display notification \"" + m + "\" with title \"" + t + "\"";
}

void Notify(const std::string& title, const std::string& message) {
  platform::Notify(title, message, NotifyScript(title, message));
}

}  // namespace tarvolk::util
