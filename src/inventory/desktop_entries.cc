/*
 * Turns desktop file text into entries, edits that text in place and works out which program an
 * Exec value starts. Reading and editing are separate paths: ParseDesktopEntry trims and keeps
 * values, while SetDesktopKey and DropDesktopKey share one walk, EditMainGroup, that carries raw
 * lines through so untouched bytes survive. ExecProgram and ExecPath both start from the word list
 * of execWords. InstalledDesktopEntries scans folders in the order given and passes one set of
 * seen ids through the whole scan, so the order of the folders decides which entry of an id
 * counts.
 */
#include "inventory/desktop_entries.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <set>

#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::inventory {

namespace {

// The bytes a desktop file may have: entries are a few kilobytes.
constexpr size_t kMaxDesktopFile = 256 * 1024;

}  // namespace

// Works line by line without failing: a line it cannot use is skipped, and a text without the main
// group gives an entry with just its id. When a key occurs twice the later line overwrites the
// earlier one.
DesktopEntry ParseDesktopEntry(std::string_view text, std::string id) {
  DesktopEntry e;
  e.Id = std::move(id);
  bool in_main = false;
  for (const auto& raw : util::Split(text, '\n')) {
    std::string_view line = util::TrimView(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The header must match exactly after trimming, so a group such as "[Desktop Action new]"
      // switches reading off and its own Name and Exec cannot replace the main ones.
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(util::TrimView(line.substr(0, eq)));
    const std::string value(util::TrimView(line.substr(eq + 1)));
    if (key == "Name") e.Name = value;
    // The size test demands at least one character between the brackets. "Name[de]" has 8
    // characters, so substr(5, 2) gives "de"; "Name[]" has 6 and is left out.
    if (key.starts_with("Name[") && key.ends_with("]") && key.size() > 6) {
      e.Names[key.substr(5, key.size() - 6)] = value;
    }
    if (key == "NoDisplay") e.NoDisplay = value == "true";
    if (key == "Type") e.Type = value;
    if (key == "X-SnapInstanceName") e.SnapName = value;
    if (key == "X-Flatpak") e.FlatpakId = value;
    if (key == "X-AppImage-Version") e.AppImageVersion = value;
    if (key == "Exec") e.Exec = value;
    if (key == "TryExec") e.TryExec = value;
    if (key == "Icon") e.Icon = value;
    if (key == "StartupWMClass") e.WmClass = value;
    if (key == "Hidden") e.Hidden = value == "true";
    // Stored the other way round from the key: just the exact value "false" sets the flag, so an
    // absent key leaves autostart on.
    if (key == "X-GNOME-Autostart-enabled") e.AutostartOff = value == "false";
  }
  return e;
}

namespace {

// Walks the lines of a desktop file, each with its line ending, and hands
// those of the [Desktop Entry] group to `fn` (the header line included,
// with `header` set) together with the key the line sets, if any. `fn`
// appends what replaces the line to `out`; other lines are copied.
template <typename Fn>
std::string EditMainGroup(std::string_view text, Fn fn) {
  std::string out;
  out.reserve(text.size() + 32);
  bool in_main = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // The slice includes the newline, which is how copied lines keep their exact ending. A last
    // line without a newline is taken whole, and since a slice is never empty here the loop always
    // advances.
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(line.size());
    std::string_view body = util::TrimView(line);
    if (!body.empty() && body[0] == '[') {
      in_main = body == "[Desktop Entry]";
      if (in_main) {
        // The header is handed over with an empty key, so a callback comparing against a real key
        // name does not mistake it for a key line.
        fn(line, std::string_view{}, true, out);
      } else {
        out += line;
      }
      continue;
    }
    size_t eq = body.find('=');
    if (!in_main || body.empty() || body[0] == '#' || eq == std::string_view::npos) {
      out += line;
      continue;
    }
    fn(line, util::TrimView(body.substr(0, eq)), false, out);
  }
  return out;
}

// The line ending `line` has ("\r\n", "\n" or none).
std::string_view EndingOf(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return "";
}

}  // namespace

// Needs two walks, because a missing key is inserted at the header, before the lines that would
// show whether it exists have been reached. If the key occurs several times, each of its lines in
// the group is rewritten.
std::string SetDesktopKey(std::string_view text, std::string_view key, std::string_view value) {
  bool present = false;
  // This walk just fills `present`; the text it builds is dropped.
  EditMainGroup(text, [&](std::string_view, std::string_view k, bool, std::string&) {
    present = present || k == key;
  });
  bool done = false;
  return EditMainGroup(
      text, [&](std::string_view line, std::string_view k, bool header, std::string& out) {
        if (header) {
          out += line;
          // `done` limits the insertion to the first header when a text repeats the [Desktop
          // Entry] group.
          if (!present && !done) {
            std::string_view end = EndingOf(line);
            // A header that ends the text has no line ending to copy, so it gets one first:
            // "[Desktop Entry]" becomes "[Desktop Entry]\nkey=value\n".
            if (end.empty()) out += "\n";
            out.append(key).append("=").append(value).append(end.empty() ? "\n" : end);
            done = true;
          }
        } else if (k == key) {
          out.append(key).append("=").append(value).append(EndingOf(line));
        } else {
          out += line;
        }
      });
}

std::string DropDesktopKey(std::string_view text, std::string_view key) {
  return EditMainGroup(text,
                       [&](std::string_view line, std::string_view k, bool, std::string& out) {
                         if (k != key) out += line;
                       });
}

// Builds the candidate locales from most to least specific and takes the first with a non-empty
// translation. For "sr_RS.UTF-8@latin" it tries "sr_RS@latin", "sr_RS", "sr@latin" and "sr".
std::string LocalName(const DesktopEntry& e, std::string_view lang) {
  // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part.
  std::string l(lang);
  std::string modifier;
  // The modifier is cut off before the encoding: cutting at the dot first would throw "@latin"
  // away along with ".UTF-8".
  if (size_t at = l.find('@'); at != std::string::npos) {
    modifier = l.substr(at);
    l.resize(at);
  }
  if (size_t dot = l.find('.'); dot != std::string::npos) l.resize(dot);
  // Without an underscore find gives npos and the base is the whole of `l`; the repeated candidate
  // then costs one more lookup and changes nothing.
  std::string base = l.substr(0, l.find('_'));
  std::vector<std::string> tries;
  if (!modifier.empty()) tries.push_back(l + modifier);
  tries.push_back(l);
  if (!modifier.empty()) tries.push_back(base + modifier);
  tries.push_back(base);
  for (const auto& t : tries) {
    if (t.empty()) continue;
    if (auto it = e.Names.find(t); it != e.Names.end() && !it->second.empty()) return it->second;
  }
  return e.Name;
}

namespace {

// The words of an Exec value, unquoted, with a leading "env VAR=value..."
// left out.
std::vector<std::string> execWords(std::string_view exec) {
  // A quote does not end a word, it just lets blanks into it: a"b c"d becomes the single word "ab
  // cd". An empty pair of quotes adds no word, and an unclosed quote runs to the end of the value.
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : exec) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  size_t i = 0;
  if (i < words.size() && util::BaseName(words[i]) == "env") {
    // For "env A=1 /usr/bin/foo %U" this stops at index 2, so "/usr/bin/foo" becomes the first
    // word.
    for (i++; i < words.size() && words[i].find('=') != std::string::npos; i++) {
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  return words;
}

}  // namespace

std::string ExecProgram(std::string_view exec) {
  auto words = execWords(exec);
  if (!words.empty() && util::BaseName(words[0]) == "flatpak") {
    // flatpak run [--options] ID
    for (size_t j = 1; j < words.size(); j++) {
      // In "flatpak run --branch=stable org.example.App" the first two words after "flatpak" are
      // passed over and the application id is returned.
      if (words[j] == "run" || words[j].starts_with("-")) continue;
      return words[j];
    }
    return "";
  }
  return words.empty() ? "" : util::BaseName(words[0]);
}

std::string ExecPath(std::string_view exec) {
  auto words = execWords(exec);
  if (words.empty() || util::BaseName(words[0]) == "flatpak") return "";
  return words[0];
}

namespace {

// Adds the entries of one folder; `prefix` is the id part of sub-folders.
void readFolder(const std::string& dir, const std::string& prefix, int depth,
                std::set<std::string>& seen, std::vector<DesktopEntry>& out) {
  // An unreadable folder adds nothing and does not stop the scan of the others.
  auto names = util::ListDir(dir);
  if (!names) return;
  for (const auto& n : *names) {
    const std::string path = util::JoinPath(dir, n);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The caller starts with depth 1, so sub-folders are entered with depth 0 and theirs are
      // not. The folder name goes into the id: "kde/foo.desktop" gives "kde-foo".
      if (depth > 0 && !n.starts_with('.'))
        readFolder(path, prefix + n + "-", depth - 1, seen, out);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !n.ends_with(".desktop")) continue;
    std::string id = prefix + n.substr(0, n.size() - 8);
    // The id is claimed before the file is read, so an unreadable or Hidden entry still blocks the
    // same id in later folders.
    if (!seen.insert(id).second) continue;  // an earlier folder's entry wins
    util::ReadLimits limits;
    limits.max_bytes = kMaxDesktopFile;
    auto text = util::ReadFile(path, limits);
    if (!text) continue;
    DesktopEntry e = ParseDesktopEntry(*text, std::move(id));
    e.File = path;
    if (!e.Hidden) out.push_back(std::move(e));
  }
}

}  // namespace

std::vector<DesktopEntry> InstalledDesktopEntries(const std::vector<std::string>& dirs) {
  std::set<std::string> seen;
  std::vector<DesktopEntry> out;
  for (const auto& d : dirs) readFolder(d, "", 1, seen, out);
  return out;
}

}  // namespace tarvolk::inventory
