/*
 * Reads, checks and writes the preferences as JSON. Reading takes one of two routes from the same
 * file: Load decodes whatever fits and never fails, while the strict Read first runs CheckPrefs
 * and refuses the whole file on the first misfit. Both find the file through readPath, fill the
 * record with DecodePrefs and end with Normalise. Writing goes through Write, which Save and
 * Update reach only after a strict Read has succeeded, so a file that cannot be understood is not
 * overwritten. Update also holds a mutex and tries for a file lock around its cycle.
 */
#include "prefs/prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/places.h"
#include "util/fd.h"
#include "util/fs.h"
#include "util/json_text.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace tarvolk::prefs {

using nlohmann::ordered_json;

// Zero minimums are left out; on reading, a missing key leaves the field at its default of 0, so
// nothing is lost.
void to_json(ordered_json& j, const CustomRule& r) {
  j = ordered_json::object();
  j["path"] = r.Path;
  if (r.MinMB != 0) j["min_mb"] = r.MinMB;
  if (r.MinDays != 0) j["min_days"] = r.MinDays;
}

void to_json(ordered_json& j, const SmartConfig& s) {
  j = ordered_json::object();
  // Written even when false, so the object is never empty.
  j["enabled"] = s.Enabled;
  if (s.IntervalHours != 0) j["interval_hours"] = s.IntervalHours;
  if (s.TrashMaxMB != 0) j["trash_max_mb"] = s.TrashMaxMB;
  if (s.LastRun != 0) j["last_run"] = s.LastRun;
  if (s.LastTrashRun != 0) j["last_trash_run"] = s.LastTrashRun;
  if (!s.LastResult.empty()) j["last_result"] = s.LastResult;
  if (s.LastFreed != 0) j["last_freed"] = s.LastFreed;
}

// The rules and the smartclean record are converted by the two overloads above, which the JSON
// library finds by argument type. Fields at their defaults are left out, apart from the smartclean
// object.
void to_json(ordered_json& j, const Prefs& p) {
  j = ordered_json::object();
  if (!p.Theme.empty()) j["theme"] = p.Theme;
  if (p.PermPrompted) j["perm_prompted"] = p.PermPrompted;
  if (!p.Lang.empty()) j["lang"] = p.Lang;
  if (p.DevMode) j["dev_mode"] = p.DevMode;
  if (!p.Custom.empty()) j["custom"] = p.Custom;
  if (!p.Excludes.empty()) j["excludes"] = p.Excludes;
  j["smartclean"] = p.Smart;
  for (const auto& [key, text] : p.Unknown) {
    // Parsing without exceptions: a text that is not JSON comes back discarded and its key is
    // skipped instead of failing the write.
    auto value = ordered_json::parse(text, nullptr, false);
    if (!value.is_discarded()) j[key] = std::move(value);
  }
}

namespace {

// Must name every top-level key that to_json writes. A key missing here would also land in Unknown
// when read, and its old text, written back last, would then overwrite the new value.
constexpr std::array<std::string_view, 7> kKnownKeys = {
    "theme", "perm_prompted", "lang", "dev_mode", "custom", "excludes", "smartclean"};

// The known key a misspelt one most likely meant: the nearest by edit
// distance (letter case ignored), when at most two edits away.
std::optional<std::string_view> meantKey(const std::string& key) {
  const std::string k = util::AsciiLower(key);
  std::optional<std::string_view> best;
  // Starting at 3 sets the limit of two edits, since only a smaller distance is accepted; on a tie
  // the earlier key in kKnownKeys stays.
  size_t best_d = 3;
  for (auto known : kKnownKeys) {
    // Edit distance kept in a single row: after round i, row[j] is the number of edits between the
    // first i letters of k and the first j of the known key. "exclude" against "excludes" ends at
    // 1; swapped letters, as in "lnag" for "lang", cost 2.
    std::vector<size_t> row(known.size() + 1);
    for (size_t j = 0; j < row.size(); j++) row[j] = j;
    for (size_t i = 1; i <= k.size(); i++) {
      size_t diag = row[0];
      row[0] = i;
      for (size_t j = 1; j <= known.size(); j++) {
        // row[j] still holds the previous round's value; it is saved before being overwritten
        // because the next column needs it as its diagonal.
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (k[i - 1] == known[j - 1] ? 0 : 1)});
        diag = up;
      }
    }
    if (row.back() < best_d) {
      best_d = row.back();
      best = known;
    }
  }
  return best;
}

// Field readers that leave the target alone on a missing key or wrong type.
void Read(const ordered_json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void Read(const ordered_json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}
// The value is stored only if Int can hold it; otherwise the target keeps what it had. 2147483648
// is thus ignored for a 32-bit int, and so is 24.0, which is not an integer to the JSON library.
template <class Int>
void ReadInt(const ordered_json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  // Unsigned values are compared as uint64_t, since one above the int64_t maximum would turn
  // negative if read as signed.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) out = static_cast<Int>(v);
    return;
  }
  auto v = it->get<int64_t>();
  if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) {
    out = static_cast<Int>(v);
  }
}

void DecodeRule(const ordered_json& j, CustomRule& r) {
  if (!j.is_object()) return;
  Read(j, "path", r.Path);
  ReadInt(j, "min_mb", r.MinMB);
  ReadInt(j, "min_days", r.MinDays);
}

void DecodeSmart(const ordered_json& j, SmartConfig& s) {
  if (!j.is_object()) return;
  Read(j, "enabled", s.Enabled);
  ReadInt(j, "interval_hours", s.IntervalHours);
  ReadInt(j, "trash_max_mb", s.TrashMaxMB);
  ReadInt(j, "last_run", s.LastRun);
  ReadInt(j, "last_trash_run", s.LastTrashRun);
  Read(j, "last_result", s.LastResult);
  ReadInt(j, "last_freed", s.LastFreed);
}

// The strict reading: the first known field whose value has the wrong type
// or does not fit its field, as a reason text; nullopt when every known
// field fits. null counts as absent, as the lenient reading treats it.
using Problem = std::optional<std::string>;

// Uses the same bounds as ReadInt, so a number accepted here is one that ReadInt will store. The
// two must change together.
template <class Int>
bool FitsInt(const ordered_json& v) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max());
  }
  auto n = v.get<int64_t>();
  return n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max();
}

enum class Kind { kString, kBool, kInt, kInt64 };

// `where` is the prefix of the reason: empty at the top level, giving "\"theme\" is not a text",
// or a place, giving "custom[2].\"min_mb\" is not a 64-bit integer". Keys not in `fields` are not
// looked at.
Problem CheckFields(const ordered_json& j, const std::string& where,
                    std::initializer_list<std::pair<const char*, Kind>> fields) {
  if (!j.is_object()) return where + " is not an object";
  for (const auto& [key, kind] : fields) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    bool ok = false;
    const char* want = "";
    switch (kind) {
      case Kind::kString: ok = it->is_string(), want = "a text"; break;
      case Kind::kBool: ok = it->is_boolean(), want = "true or false"; break;
      case Kind::kInt: ok = FitsInt<int>(*it), want = "a 32-bit integer"; break;
      case Kind::kInt64: ok = FitsInt<int64_t>(*it), want = "a 64-bit integer"; break;
    }
    if (!ok)
      return util::Format("%s%s\"%s\" is not %s", where.c_str(), where.empty() ? "" : ".", key,
                          want);
  }
  return std::nullopt;
}

// The keys and types here must agree with DecodePrefs, DecodeRule and DecodeSmart. A field they
// read but this leaves out would keep its default on a wrong type without Read reporting it.
Problem CheckPrefs(const ordered_json& j) {
  if (!j.is_object()) return std::string("the top level is not an object");
  if (auto p = CheckFields(j, "",
                           {{"theme", Kind::kString},
                            {"perm_prompted", Kind::kBool},
                            {"lang", Kind::kString},
                            {"dev_mode", Kind::kBool}})) {
    return p;
  }
  if (auto it = j.find("custom"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::string("\"custom\" is not a list");
    for (size_t i = 0; i < it->size(); i++) {
      std::string where = util::Format("custom[%zu]", i);
      if (auto p = CheckFields(
              (*it)[i], where,
              {{"path", Kind::kString}, {"min_mb", Kind::kInt64}, {"min_days", Kind::kInt}})) {
        return p;
      }
    }
  }
  if (auto it = j.find("excludes"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::string("\"excludes\" is not a list");
    for (size_t i = 0; i < it->size(); i++) {
      // DecodePrefs would turn such an entry into an empty text, so accepting it would drop the
      // exclusion and the next write would erase it from the file.
      if (!(*it)[i].is_string()) return util::Format("excludes[%zu] is not a text", i);
    }
  }
  if (auto it = j.find("smartclean"); it != j.end() && !it->is_null()) {
    return CheckFields(*it, "smartclean",
                       {{"enabled", Kind::kBool},
                        {"interval_hours", Kind::kInt},
                        {"trash_max_mb", Kind::kInt64},
                        {"last_run", Kind::kInt64},
                        {"last_trash_run", Kind::kInt64},
                        {"last_result", Kind::kString},
                        {"last_freed", Kind::kInt64}});
  }
  return std::nullopt;
}

// Needed for a default record too, since the empty Theme and Lang become "dark" and "zh" here.
// Because Read normalises before Update writes, a stored "~/x" is replaced by its absolute form at
// the next change. Entries added by the change itself are written as given and cleaned at the next
// reading.
void Normalise(Prefs& p) {
  if (p.Theme != "light" && p.Theme != "dark") p.Theme = "dark";
  if (p.Lang != "zh" && p.Lang != "en") p.Lang = "zh";
  for (auto& r : p.Custom) r.Path = cleanEntry(r.Path);
  for (auto& e : p.Excludes) e = cleanEntry(e);
}

Error Unreadable(const std::string& reason) {
  return Error{"preferences file " + PrefsPath() + " cannot be read: " + reason};
}

// The file the preferences are written to: the preferences file, or the
// file it leads to when it is a link (a dotfiles repository's copy), so
// that the link stays and the user's own file takes the change.
Result<std::string> writtenPath() {
  const std::string path = PrefsPath();
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A path that does not exist yet is
  // returned as it is, to be created.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  auto target = util::RealPath(path);
  if (!target) return std::unexpected(Unreadable("it is a link that leads nowhere"));
  return *target;
}

// The file to read: PrefsPath, or, when it has none, the file at the old
// place, which is then copied to PrefsPath so that it is read there once
// (a failed copy is tried again at the next reading). `moved` is set when
// the old file is the one to read.
std::string readPath(bool& moved) {
  moved = false;
  const std::string path = PrefsPath();
  const std::string old = OldPrefsPath();
  struct stat st;
  // Only ENOENT means that there is no file. With another error, or a link that leads nowhere, the
  // current path is returned, so that the strict Read reports the trouble instead of using old
  // preferences.
  if (old.empty() || lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
  if (lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
  moved = true;
  if (auto data = util::ReadFile(old); data && util::MakeDirs(platform::ConfigDir(), 0700)) {
    (void)util::WriteFileAtomic(path, *data, 0600);
  }
  // The old file is returned even after a copy, so this reading does not depend on whether the
  // copy succeeded.
  return old;
}

// The write part of Save, for a caller that has already read the file.
Result<void> Write(const Prefs& p) {
  if (auto r = util::MakeDirs(platform::ConfigDir(), 0700); !r) return r;
  auto path = writtenPath();
  if (!path) return std::unexpected(path.error());
  ordered_json j = p;
  return util::WriteFileAtomic(*path, util::JSONText(j, 2), 0600);
}

// Built on first use, so it does not depend on the order in which static objects are set up.
std::mutex& CycleMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void DecodePrefs(const ordered_json& j, Prefs& p) {
  if (!j.is_object()) return;
  Read(j, "theme", p.Theme);
  Read(j, "perm_prompted", p.PermPrompted);
  Read(j, "lang", p.Lang);
  Read(j, "dev_mode", p.DevMode);
  // A list replaces what the record held and null empties it; a missing key or another type leaves
  // it alone.
  if (auto it = j.find("custom"); it != j.end()) {
    if (it->is_array()) {
      p.Custom.clear();
      for (const auto& r : *it) {
        CustomRule rule;
        DecodeRule(r, rule);
        // An element that is not an object still adds a rule, with an empty path, which
        // IgnoredEntries then reports as not absolute.
        p.Custom.push_back(std::move(rule));
      }
    } else if (it->is_null()) {
      p.Custom.clear();
    }
  }
  if (auto it = j.find("excludes"); it != j.end()) {
    if (it->is_array()) {
      p.Excludes.clear();
      for (const auto& e : *it) p.Excludes.push_back(e.is_string() ? e.get<std::string>() : "");
    } else if (it->is_null()) {
      p.Excludes.clear();
    }
  }
  if (auto it = j.find("smartclean"); it != j.end()) DecodeSmart(*it, p.Smart);
  // Rebuilt from nothing, so decoding into a record already filled does not list a key twice.
  p.Unknown.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (std::ranges::find(kKnownKeys, it.key()) == kKnownKeys.end()) {
      p.Unknown.emplace_back(it.key(), it->dump());
    }
  }
}

std::string PrefsPath() { return util::JoinPath(platform::ConfigDir(), "prefs.json"); }

std::string OldPrefsPath() {
  // The empty answer makes readPath skip the search for an old file.
  if (platform::LayoutOs() == platform::Os::kMac) return "";
  return util::JoinPath(util::Home(), "Library/Application Support/tarvolk/prefs.json");
}

std::string expand(const std::string& path) {
  if (util::StartsWith(path, "~/")) return util::JoinPath(util::Home(), path.substr(2));
  return path;
}

std::string cleanEntry(const std::string& path) {
  std::string e = expand(path);
  // Returns the text as it was written, so the message of IgnoredEntries shows the user their own
  // entry. With the home /home/u, "~/a/../b" becomes "/home/u/b" while "docs/x" stays.
  if (!util::StartsWith(e, "/")) return path;
  return util::CleanPath(e);
}

Prefs Load() {
  Prefs p;
  bool moved = false;
  const std::string path = readPath(moved);
  if (auto data = util::ReadFile(path)) {
    auto j = ordered_json::parse(*data, nullptr, false);
    if (!j.is_discarded()) DecodePrefs(j, p);
  }
  Normalise(p);
  if (moved) p.MovedFrom = path;
  return p;
}

Result<Prefs> Read() {
  Prefs p;
  bool moved = false;
  const std::string path = readPath(moved);
  if (moved) p.MovedFrom = path;
  struct stat st;
  // Tells a missing file, which gives defaults, from one that cannot be read, which is an error;
  // ReadFile alone reports no reason. A link that leads nowhere counts as present here.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      Normalise(p);
      return p;
    }
    return std::unexpected(Unreadable(util::sysReason(errno)));
  }
  auto data = util::ReadFile(path);
  if (!data) return std::unexpected(Unreadable("the file cannot be opened or read"));
  auto j = ordered_json::parse(*data, nullptr, false);
  if (j.is_discarded()) return std::unexpected(Unreadable("it is not valid JSON"));
  // Must come before DecodePrefs, which passes over misfits silently.
  if (auto problem = CheckPrefs(j)) return std::unexpected(Unreadable(*problem));
  DecodePrefs(j, p);
  Normalise(p);
  return p;
}

// Expects a record that Load or Read has normalised; an unexpanded "~/x" would be reported as not
// absolute. The note about the earlier place comes before all others.
std::vector<std::string> IgnoredEntries(const Prefs& p) {
  std::vector<std::string> out;
  if (!p.MovedFrom.empty()) {
    out.push_back("preferences read from their earlier place " + p.MovedFrom +
                  "; they are kept at " + PrefsPath() + " from now on");
  }
  for (const auto& r : p.Custom) {
    if (!util::StartsWith(r.Path, "/")) {
      out.push_back("ignoring the custom rule " + util::Quote(r.Path) + ": not an absolute path");
    }
  }
  for (const auto& e : p.Excludes) {
    if (!util::StartsWith(e, "/")) {
      out.push_back("ignoring the exclusion " + util::Quote(e) + ": not an absolute path");
    }
  }
  for (const auto& [key, text] : p.Unknown) {
    std::string note = "ignoring the unknown key " + util::Quote(key);
    if (auto meant = meantKey(key)) note += " (did you mean " + util::Quote(*meant) + "?)";
    out.push_back(std::move(note));
  }
  return out;
}

Result<void> Save(const Prefs& p) {
  // Only the success of this reading counts: its contents are not merged into p, and no lock is
  // taken.
  if (auto cur = Read(); !cur) return std::unexpected(cur.error());
  return Write(p);
}

// `change` runs with the mutex held and must not call Update, which would lock the same mutex
// again. It receives the normalised record and can alter any field.
Result<Prefs> Update(const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(CycleMutex());
  util::Fd fd;  // closing it releases the flock
  if (util::MakeDirs(platform::ConfigDir(), 0700)) {
    // The lock has a file of its own because each save replaces the preferences file, and a lock
    // on the replaced file would not stop a process that opens the new one.
    std::string lock_path = util::JoinPath(platform::ConfigDir(), "prefs.lock");
    fd = util::Fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
      // A signal can interrupt the wait, which is then taken up again.
      while (flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  Result<Prefs> p = Read();
  if (p) {
    change(*p);
    // A failed write replaces the changed record with the error, so the caller does not mistake it
    // for saved.
    if (auto w = Write(*p); !w) p = std::unexpected(w.error());
  }
  return p;
}

}  // namespace tarvolk::prefs
