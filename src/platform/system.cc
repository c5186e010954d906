/*
 * Answers three kinds of question about the running system: its release name, when a path was last
 * used, and which processes match. The parse functions take text and touch nothing else; their
 * callers read a file or run a command-line tool through util::Exec with the shared query options.
 * When the source gives nothing usable, each caller settles for less: the plain system name, the
 * modification date or an empty list.
 */
#include "platform/system.h"

#include <cstdio>

#include "util/exec.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::platform {

std::string parseOsRelease(std::string_view text) {
  for (const auto& line : util::Split(text, '\n')) {
    if (!util::StartsWith(line, "PRETTY_NAME=")) continue;
    std::string_view v = std::string_view(line).substr(12);
    std::string out;
    // Two characters are the minimum, so a lone quote is not taken as both opening and closing
    // mark.
    const bool quoted =
        v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    if (quoted) v = v.substr(1, v.size() - 2);
    for (size_t i = 0; i < v.size(); i++) {
      if (quoted && v[i] == '\\' && i + 1 < v.size()) i++;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
      // count as control characters.
      if (static_cast<unsigned char>(v[i]) < 0x20 || v[i] == 0x7f) return "";
      out += v[i];
    }
    return out;
  }
  return "";
}

namespace {

std::string askRelease(Os os) {
  if (os == Os::kMac) {
    auto r = util::Exec("sw_vers", {"-productVersion"}, util::QueryOptions());
    if (r.ok() && !r.output.empty() && r.output.find('\n') == std::string::npos) {
      return "macOS " + r.output;
    }
    return OsName(os);
  }
  // A file without a usable name does not end the search; the next one is tried.
  for (const char* f : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = util::ReadFile(f)) {
      std::string name = parseOsRelease(*text);
      if (!name.empty()) return name;
    }
  }
  return OsName(os);
}

}  // namespace

std::string SystemRelease(Os os) {
  if (os == Os::kMac) {
    // The static makes concurrent first callers wait for one query, whose answer then lasts as
    // long as the process.
    static const std::string mac = askRelease(Os::kMac);
    return mac;
  }
  static const std::string other = askRelease(Os::kLinux);
  return other;
}

std::optional<int64_t> parseMdlsDate(std::string_view text) {
  // "2025-10-03 18:30:00 +0000"
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, n = 0;
  char sign = 0;
  unsigned zone = 0;
  std::string t(util::TrimView(text));
  // %n is not counted in the 8 conversions; n must reach 25, so nothing may trail the zone.
  if (t.size() != 25 ||
      sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4u%n", &y, &mo, &d, &h, &mi, &sec, &sign, &zone,
             &n) != 8 ||
      n != 25 || (sign != '+' && sign != '-') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
      mi > 59 || sec > 60 || zone % 100 > 59 || zone / 100 > 23) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of a proleptic Gregorian date (days_from_civil).
  int64_t yy = y - (mo <= 2 ? 1 : 0);
  // Years run from March, which puts the leap day last; 400 of them make 146097 days. 2025-10-03
  // gives era 5, yoe 25, doy 216, doe 9347 and days 20364.
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  // "+0530" gives (5 * 60 + 30) * 60 = 19800 seconds, subtracted below because such a clock is
  // ahead of UTC.
  int64_t offset = (static_cast<int64_t>(zone / 100) * 60 + static_cast<int64_t>(zone % 100)) * 60;
  if (sign == '-') offset = -offset;
  return days * 86400 + int64_t{h} * 3600 + int64_t{mi} * 60 + int64_t{sec} - offset;
}

std::string LastUsed(const std::string& path) {
  auto r = util::Exec("mdls", {"-name", "kMDItemLastUsedDate", "-raw", path}, util::QueryOptions());
  if (!r.ok() || r.output.empty() || r.output == "(null)") {
    auto mt = util::ModTime(path);
    return mt ? util::LocalDate(*mt) : "";
  }
  if (auto t = parseMdlsDate(r.output)) return util::LocalDate(*t);
  size_t sp = r.output.find(' ');
  // Without a space sp is npos and the whole output is returned.
  return r.output.substr(0, sp);
}

namespace {

std::vector<std::string> pgrepLines(const std::vector<std::string>& args) {
  auto r = util::Exec("pgrep", args, util::QueryOptions());
  std::vector<std::string> out;
  if (!r.ok() || r.output.empty()) return out;
  for (auto& line : util::Lines(r.output)) {
    size_t sp = line.find(' ');
    if (sp != std::string::npos && sp > 0) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::vector<std::string> RunningPIDs(const std::string& pattern) {
  return pgrepLines({"-fl", "--", pattern});
}

std::vector<std::string> RunningNamed(const std::string& name) {
  return pgrepLines({"-lx", "--", name});
}

}  // namespace tarvolk::platform
