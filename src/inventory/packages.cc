/*
 * Reads package data and usage records by plain text search, with no XML or YAML parser and no
 * package tool run. dpkg takes two steps: dpkgOwners turns desktop files into package names, and
 * dpkgPackages looks those names up in the status file. The XML readers share two helpers: tags
 * cuts out the text of each matching tag and attribute takes one value from it. Input that is
 * missing or cannot be read gives an empty map or string, so callers need no error handling.
 */
#include "inventory/packages.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "inventory/desktop_entries.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::inventory {

namespace {

// The bytes of a package list, a status file or a bookmark file we read
// whole: a desktop's status file is a few megabytes.
constexpr int64_t kMaxDatabaseFile = 64 << 20;

std::optional<std::string> readBig(const std::string& path) {
  util::ReadLimits limits;
  limits.max_bytes = kMaxDatabaseFile;
  return util::ReadFile(path, limits);
}

// The value of the attribute `name` in the tag text `tag` (between its
// quotes, single or double), XML entities undone; empty when absent.
std::string attribute(std::string_view tag, std::string_view name) {
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    // The name must follow white space, so looking for "name" skips the hit inside "fullname=".
    // The text from tags still begins with the space after the tag's name, which lets the first
    // attribute pass.
    const bool starts =
        at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') eq++;
    if (!starts || eq >= tag.size() || tag[eq] != '=') {
      at += name.size();
      continue;
    }
    size_t q = eq + 1;
    while (q < tag.size() && tag[q] == ' ') q++;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return "";
    // The value ends at the same kind of quote that opened it, so "'tool %u'" in double quotes
    // keeps its single ones.
    size_t end = tag.find(tag[q], q + 1);
    if (end == std::string_view::npos) return "";
    std::string raw(tag.substr(q + 1, end - q - 1));
    std::string out;
    // One pass, never reading its own output again: "&amp;lt;" becomes "&lt;" and not "<". Other
    // entities, numeric ones included, are copied as they stand.
    for (size_t i = 0; i < raw.size(); i++) {
      static const std::pair<std::string_view, char> entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& [ent, c] : entities) {
        if (std::string_view(raw).substr(i).starts_with(ent)) {
          out.push_back(c);
          i += ent.size() - 1;
          done = true;
          break;
        }
      }
      if (!done) out.push_back(raw[i]);
    }
    return out;
  }
  return "";
}

// The text of every tag `<NAME ...>` of `xml`, in order.
std::vector<std::string_view> tags(std::string_view xml, std::string_view name) {
  // The views point into `xml`, which must outlive them.
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(name);
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    size_t after = at + open.size();
    size_t end = xml.find('>', after);
    if (end == std::string_view::npos) break;
    // The character after the name must end it; otherwise a search for "release" would also take
    // the enclosing "<releases>".
    if (after < xml.size() && (xml[after] == ' ' || xml[after] == '\t' || xml[after] == '\n' ||
                               xml[after] == '/' || xml[after] == '>')) {
      out.push_back(xml.substr(after, end - after));
    }
    at = end;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> dpkgOwners(const std::string& dpkg,
                                              const std::set<std::string>& files) {
  std::map<std::string, std::string> out;
  if (files.empty()) return out;
  const std::string info = util::JoinPath(dpkg, "info");
  auto names = util::ListDir(info);
  if (!names) return out;
  // Searching for the ending avoids splitting long lists into lines. A hit at `at` puts the
  // newline at `at` + 8, and the line starts after the newline before it.
  constexpr std::string_view kTail = ".desktop\n";
  for (const auto& n : *names) {
    if (!n.ends_with(".list")) continue;
    auto text = readBig(util::JoinPath(info, n));
    if (!text) continue;
    // "libc6:amd64.list" loses its ending and then its architecture, leaving "libc6", the form the
    // status file's Package field uses.
    std::string pkg = n.substr(0, n.size() - 5);
    pkg = pkg.substr(0, pkg.find(':'));
    std::string_view t = *text;
    size_t at = 0;
    while ((at = t.find(kTail, at)) != std::string_view::npos) {
      size_t end = at + kTail.size() - 1;
      size_t start = t.rfind('\n', at);
      start = start == std::string_view::npos ? 0 : start + 1;
      std::string line(t.substr(start, end - start));
      // Only a whole path counts as a match. A file named in two lists stays with the list read
      // first.
      if (files.contains(line)) out.emplace(std::move(line), pkg);
      at = end;
    }
  }
  return out;
}

std::map<std::string, DpkgPackage> dpkgPackages(const std::string& dpkg,
                                                const std::set<std::string>& names) {
  std::map<std::string, DpkgPackage> out;
  if (names.empty()) return out;
  auto text = readBig(util::JoinPath(dpkg, "status"));
  if (!text) return out;
  DpkgPackage cur;
  bool installed = false;
  // Closes one package's block and clears the state, so no field leaks into the next. It runs at
  // each empty line and once after the loop, for a last block without one; with nothing collected
  // it adds nothing. Of two blocks with the same name, the first installed one is kept.
  auto finish = [&] {
    if (installed && names.contains(cur.Name)) out.emplace(cur.Name, cur);
    cur = DpkgPackage{};
    installed = false;
  };
  for (const auto& line : util::Split(*text, '\n')) {
    if (line.empty()) {
      finish();
      continue;
    }
    size_t colon = line.find(':');
    // Lines starting with a space continue the field above, so a colon in a description is not
    // taken for a new field.
    if (line[0] == ' ' || colon == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, colon);
    const std::string value = util::Trim(std::string_view(line).substr(colon + 1));
    if (key == "Package") cur.Name = value;
    // "install ok installed" passes, while "deinstall ok config-files" does not. The space before
    // "installed" keeps out "half-installed" and "not-installed".
    if (key == "Status")
      installed = util::EndsWith(value, " installed") && value.starts_with("install ");
    if (key == "Version") cur.Version = value;
    // Text without a number gives 0, which makes measure use the program file's size instead.
    if (key == "Installed-Size") cur.InstalledKiB = std::strtoll(value.c_str(), nullptr, 10);
  }
  finish();
  return out;
}

// Takes the first release that has a version, relying on the usual order of newest first.
std::string metainfoVersion(std::string_view xml) {
  for (auto tag : tags(xml, "release")) {
    if (std::string v = attribute(tag, "version"); !v.empty()) return v;
  }
  return "";
}

std::string flatpakVersion(const std::string& app_dir, const std::string& id) {
  const std::string files = util::JoinPath(app_dir, "current/active/files/share");
  // Both folders are tried with both endings, and a file that names no version does not end the
  // search. The "version=" line of the metadata file is the last resort.
  for (const char* folder : {"metainfo", "appdata"}) {
    for (const char* ext : {".metainfo.xml", ".appdata.xml"}) {
      auto xml = util::ReadFile(util::JoinPath(files, folder, id + ext));
      if (!xml) continue;
      if (std::string v = metainfoVersion(*xml); !v.empty()) return v;
    }
  }
  auto meta = util::ReadFile(util::JoinPath(app_dir, "current/active/metadata"));
  if (!meta) return "";
  for (const auto& line : util::Split(*meta, '\n')) {
    std::string_view l = util::TrimView(line);
    if (l.starts_with("version=")) return std::string(util::TrimView(l.substr(8)));
  }
  return "";
}

std::string snapYamlVersion(std::string_view yaml) {
  for (const auto& line : util::Split(yaml, '\n')) {
    // Only an unindented line matches, so a "version:" nested under another key is passed over.
    // The length test below keeps a lone quote from being taken for a pair.
    if (!line.starts_with("version:")) continue;
    std::string v = util::Trim(std::string_view(line).substr(8));
    if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return "";
}

int64_t parseIsoUtc(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  std::string t(text);
  // %n stores how many characters were read and is not counted among the six fields. If ".123456Z"
  // follows the seconds, the fraction is dropped and "Z" remains; an offset such as "+02:00" gives
  // -1, as does empty text.
  if (sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || mo < 1 ||
      mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return -1;
  }
  std::string_view rest = std::string_view(t).substr(static_cast<size_t>(n));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
  }
  if (rest != "Z") return -1;
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

std::map<std::string, int64_t> recentlyUsed(std::string_view xbel) {
  std::map<std::string, int64_t> out;
  for (auto tag : tags(xbel, "bookmark:application")) {
    const int64_t when = parseIsoUtc(attribute(tag, "modified"));
    if (when < 0) continue;
    // GLib writes the command line quoted as a whole: "'gedit %u'".
    std::string exec = attribute(tag, "exec");
    if (exec.size() >= 2 && exec[0] == '\'' && exec.back() == '\'') {
      exec = exec.substr(1, exec.size() - 2);
    }
    // Each use is filed under both the program and the application's name, since lastUse tries
    // several names. The same name may occur for many bookmarks; emplace leaves an existing time
    // alone, so a later one is written over it explicitly.
    for (const std::string& who : {ExecProgram(exec), attribute(tag, "name")}) {
      if (who.empty()) continue;
      auto [it, fresh] = out.emplace(who, when);
      if (!fresh && it->second < when) it->second = when;
    }
  }
  return out;
}

}  // namespace tarvolk::inventory
