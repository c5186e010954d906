#include "util/system.h"

#include <utf8proc.h>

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

std::string LastUsed(const std::string& path) {
  auto r = Exec("mdls", {"-name", "kMDItemLastUsedDate", "-raw", path});
  if (!r.ok() || r.output.empty() || r.output == "(null)") {
    auto mt = ModTime(path);
    return mt ? LocalDate(*mt) : "";
  }
  size_t sp = r.output.find(' ');
  return r.output.substr(0, sp);
}

namespace {

std::vector<std::string> pgrepLines(const std::vector<std::string>& args) {
  auto r = Exec("pgrep", args);
  std::vector<std::string> out;
  if (!r.ok() || r.output.empty()) return out;
  for (auto& line : Lines(r.output)) {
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

std::string NotifyScript(const std::string& title, const std::string& message) {
  std::string m, t;
  for (char c : message) {
    if (c == '\\') {
      m += "\\\\";
    } else if (c == '"') {
      m += "\\\"";
    } else if (c == '\n') {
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
