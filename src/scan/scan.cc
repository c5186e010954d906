/*
 * Runs the selected scan categories side by side and returns one sorted list of items that could
 * be removed, deleting nothing itself. RunWithProgress looks each category up in a table of
 * runners, and each runner hands folders of the current platform layout to a helper that lists,
 * sizes and filters by minimum size where one applies. The threads share a result list, a byte
 * total and a progress count behind one mutex. After they join, user exclusions and then the root
 * protection rules drop items, and the rest is sorted. Preferences reach a scan only when
 * ApplyPrefs has filled the options first.
 */
#include "scan/scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "clean/rules.h"
#include "inventory/desktop_entries.h"
#include "platform/places.h"
#include "platform/plist.h"
#include "scan/custom.h"
#include "scan/leftovers.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/pool.h"
#include "util/strings.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk::scan {

using model::Item;

namespace {

using Runner =
    std::function<std::vector<Item>(const platform::Places& places, const Options& opts)>;

// Items that this user may not remove say so: they are listed for
// everyone, and removable when run with the rights to do so.
void noteRights(std::vector<Item>& items) {
  // Removing an entry takes write and search rights on the folder that holds it, not on the entry,
  // so the parent is tested. access() answers for the real user id, and a failed lookup counts as
  // no rights. An earlier Detail is overwritten.
  for (auto& it : items) {
    if (access(util::DirName(it.Path).c_str(), W_OK | X_OK) != 0) {
      it.Detail = "needs administrator rights to remove";
    }
  }
}

// The items of several entry folders of one category.
std::vector<Item> entriesOf(const std::vector<platform::EntryFolder>& folders,
                            const std::string& category, int64_t min_size) {
  // Each folder's items come sorted by size, but the joined list is not; SortItems puts it in
  // order at the end of a run.
  std::vector<Item> out;
  for (const auto& f : folders) {
    auto items = scanEntriesOf(f, category, min_size);
    out.insert(out.end(), std::make_move_iterator(items.begin()),
               std::make_move_iterator(items.end()));
  }
  return out;
}

void append(std::vector<Item>& to, std::vector<Item> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// One scanning function per scan category, each reading the places of the
// layout in use.
const std::map<std::string, Runner, std::less<>>& runners() {
  // Built once, on the first call, and not changed afterwards. RunWithProgress keeps pointers to
  // the values in it while its threads run, so entries must not be replaced or removed later.
  static const std::map<std::string, Runner, std::less<>> table = {
      {"user-caches",
       [](const platform::Places& pl, const Options& o) {
         return entriesOf(pl.user_caches, "user-caches", o.MinSize);
       }},
      {"system-caches",
       [](const platform::Places& pl, const Options& o) {
         auto items = entriesOf(pl.system_caches, "system-caches", o.MinSize);
         if (pl.os == platform::Os::kLinux) noteRights(items);
         return items;
       }},
      {"user-logs",
       [](const platform::Places& pl, const Options& o) {
         auto items = entriesOf(pl.user_logs, "user-logs", o.MinSize);
         for (const auto& tree : pl.user_log_trees) {
           append(items, scanLogFiles(tree, "user-logs", false, o.MinSize));
         }
         append(items, scanFixed(pl.log_files, "user-logs", o.MinSize));
         return items;
       }},
      {"system-logs",
       [](const platform::Places& pl, const Options& o) {
         auto items = entriesOf(pl.system_logs, "system-logs", o.MinSize);
         // The true flag keeps only rotated files of these trees: "kern.log.2" is listed, while
         // "kern.log" itself is passed over.
         for (const auto& tree : pl.rotated_logs) {
           append(items, scanLogFiles(tree, "system-logs", true, o.MinSize));
         }
         // Must come after the last append, or the log files found in the trees would miss the
         // note.
         if (pl.os == platform::Os::kLinux) noteRights(items);
         return items;
       }},
      {"developer",
       [](const platform::Places& pl, const Options& o) {
         return scanFixed(pl.developer, "developer", o.MinSize);
       }},
      {"ios-backups",
       [](const platform::Places& pl, const Options& o) {
         return scanFixed(pl.ios_backups, "ios-backups", o.MinSize);
       }},
      {"mail-junk",
       [](const platform::Places& pl, const Options& o) {
         return scanFixed(pl.mail_junk, "mail-junk", o.MinSize);
       }},
      {"photos-junk",
       [](const platform::Places& pl, const Options& o) {
         return scanFixed(pl.photos_junk, "photos-junk", o.MinSize);
       }},
      {"trash", [](const platform::Places&, const Options& o) { return scanTrash(o.MinSize); }},
      {"downloads-junk",
       [](const platform::Places& pl, const Options& o) {
         return scanDownloads(pl.home, o.DownloadsDays, o.MinSize);
       }},
      {"app-leftovers",
       [](const platform::Places& pl, const Options& o) {
         if (pl.os == platform::Os::kLinux) return ScanLinuxLeftovers(pl, o.MinSize);
         return ScanLeftovers(o.MinSize);
       }},
      {"startup-items",
       [](const platform::Places& pl, const Options&) {
         // The minimum size is not applied to startup items, as their files are tiny whatever they
         // start.
         if (pl.os == platform::Os::kLinux) return scanLinuxStartupItems(pl);
         return scanStartupItems();
       }},
      {"saved-state",
       [](const platform::Places& pl, const Options& o) {
         return entriesOf(pl.saved_state, "saved-state", o.MinSize);
       }},
      {"custom", [](const platform::Places&,
                    const Options& o) { return ScanCustom(o.Custom, o.Excludes, o.MinSize); }},
  };
  return table;
}

}  // namespace

// Reads the Mac layout on either platform, unlike a scan, which uses the current one. The table is
// built once and handed out by reference.
const std::vector<Labeled>& developerPaths() {
  static const std::vector<Labeled> t = platform::MacPlaces("").developer;
  return t;
}

const std::vector<Labeled>& photosPaths() {
  static const std::vector<Labeled> t = platform::MacPlaces("").photos_junk;
  return t;
}

bool HasRunner(const std::string& category) { return runners().contains(category); }

// A category missing from the list gets the list's length as its position, so it sorts behind the
// known ones.
int categoryOrder(const std::string& category) {
  const auto& cats = model::ScanCategories;
  auto it = std::find(cats.begin(), cats.end(), category);
  return static_cast<int>(it - cats.begin());
}

std::vector<std::string> ApplyPrefs(Options& opts) { return ApplyPrefs(opts, prefs::Load()); }

// Replaces the Custom and Excludes already in opts rather than adding to them. The roots are
// computed from opts.Custom because p.Custom has been moved from by then.
std::vector<std::string> ApplyPrefs(Options& opts, prefs::Prefs p) {
  opts.Custom = std::move(p.Custom);
  opts.Excludes = std::move(p.Excludes);
  return CustomRuleRoots(opts.Custom);
}

namespace {

// Where a clean absolute path leads: every link resolved, also when its end
// does not exist yet (the deepest existing folder resolved, the rest kept).
std::string reachedPlace(const std::string& clean) {
  // With "/a/link" leading to "/b" and no "new" inside it, "/a/link/new/x" fails to resolve twice,
  // then "/a/link" gives "/b" and the names are put back: "/b/new/x". A link whose target is
  // missing keeps its own name. The path must be absolute, since the recursion stops at "/".
  if (auto real = util::RealPath(clean)) return *real;
  if (clean == "/") return clean;
  return util::JoinPath(reachedPlace(util::DirName(clean)), util::BaseName(clean));
}

// Keys are stored folded, so they may be compared only with paths that went through FoldName too,
// as covers does.
void addKey(std::vector<std::string>& keys, const std::string& place) {
  std::string key = util::FoldName(place);
  if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
}

}  // namespace

// Stores up to three keys for each exclusion. If "/a/link" leads to "/b" and "/b/y" is a link to
// "/c", excluding "/a/link/y" yields, before folding, "/a/link/y", "/c" and "/b/y". Equal keys are
// kept once.
Exclusions::Exclusions(const std::vector<std::string>& excludes) {
  for (const auto& ex : excludes) {
    if (ex.empty() || ex[0] != '/') continue;  // relative: reported when loaded, ignored
    const std::string clean = util::CleanPath(ex);
    addKey(keys_, clean);
    // An excluded link protects where it leads, and the link itself at
    // its folder's real place.
    addKey(keys_, reachedPlace(clean));
    if (clean != "/") {
      addKey(keys_, util::JoinPath(realFolder(util::DirName(clean)), util::BaseName(clean)));
    }
  }
}

// Remembers the resolved form of each folder, so the many items of one folder cost one resolution.
// The answer holds for the object's lifetime, even if a link changes meanwhile. Because a lookup
// may insert, one object must not be used by several threads at once.
const std::string& Exclusions::realFolder(const std::string& folder) {
  auto [it, fresh] = folders_.try_emplace(folder);
  if (fresh) it->second = reachedPlace(folder);
  return it->second;
}

bool Exclusions::covers(const std::string& path) {
  // Without keys nothing can match, so the disk lookups below are spared.
  if (keys_.empty()) return false;
  const std::string clean = util::CleanPath(path);
  // The item is tried as written and with its folder resolved. Its own last name is not followed,
  // so an item that is a link is judged by where the link stands, not by where it leads.
  std::vector<std::string> places{util::FoldName(clean)};
  if (clean != "/") {
    addKey(places, util::JoinPath(realFolder(util::DirName(clean)), util::BaseName(clean)));
  }
  for (const auto& p : places) {
    for (const auto& e : keys_) {
      // Removing a folder that holds an excluded path would remove it too.
      // ("/" as an item is left to the protection rules, which refuse it.)
      if (e == "/" || util::UnderRoot(p, e) || util::UnderRoot(e, p)) return true;
    }
  }
  return false;
}

// Resolves the exclusions afresh on every call. For a list of paths, build one Exclusions and
// reuse it, as RunWithProgress does.
bool excluded(const std::string& path, const std::vector<std::string>& excludes) {
  return Exclusions(excludes).covers(path);
}

// Categories follow the order of model::ScanCategories, with the largest item first inside each.
// The sort is not stable, so items of equal size may come in either order.
void SortItems(std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.Category == b.Category) return a.Size > b.Size;
    return categoryOrder(a.Category) < categoryOrder(b.Category);
  });
}

std::vector<Item> Run(const Options& opts) { return RunWithProgress(opts, nullptr); }

std::vector<Item> RunWithProgress(const Options& opts, const ScanProgress& progress) {
  const platform::Places places = platform::CurrentPlaces();
  std::vector<std::string> selected = opts.Categories;
  // An empty selection means every category of the current layout.
  if (selected.empty()) selected.assign(places.categories.begin(), places.categories.end());

  // Only the categories this layout offers have a meaning here.
  std::vector<const Runner*> jobs;
  // A category named twice in the options is run twice. Those dropped here do not count towards
  // the progress total.
  for (const auto& cat : selected) {
    if (std::ranges::find(places.categories, cat) == places.categories.end()) continue;
    if (auto it = runners().find(cat); it != runners().end()) jobs.push_back(&it->second);
  }
  // Guards the three variables below and the progress call. They are declared outside the inner
  // block so that they outlive the threads using them.
  std::mutex mu;
  std::vector<Item> result;
  int done = 0;
  int64_t bytes = 0;
  {
    std::vector<std::jthread> tasks;
    for (const Runner* run : jobs) {
      // The pointer is captured by value because the loop moves on while the thread runs; the rest
      // is captured by reference and outlives the join.
      tasks.emplace_back([&, run] {
        // The scan runs before the lock is taken; under the lock, the categories would run one
        // after another.
        auto items = (*run)(places, opts);
        std::lock_guard lock(mu);
        // The sum stops at the limit instead of overflowing. It is taken before exclusions and
        // protection rules apply, so it can exceed the total of the returned items.
        for (const auto& it : items) bytes = util::AddSat(bytes, it.Size);
        done++;
        result.insert(result.end(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        // Called on a scanning thread with the lock held, so calls never overlap and the count
        // rises by one each time. A slow callback holds up the other categories as they finish.
        if (progress) progress(done, static_cast<int>(jobs.size()), bytes);
      });
    }
  }  // jthreads join here
  // Done after the join, on one thread, since covers changes the object's folder cache. Sharing
  // one object also lets items from different categories reuse that cache.
  if (Exclusions ex(opts.Excludes); !ex.empty()) {
    std::erase_if(result, [&](const Item& it) { return ex.covers(it.Path); });
  }
  // What a root whose real place is protected admits is never listed, as
  // no clean accepts it.
  clean::RootJudge judge;
  const std::vector<std::string> roots = clean::Roots();
  std::erase_if(result,
                [&](const Item& it) { return judge.refuses(util::CleanPath(it.Path), roots); });
  SortItems(result);
  return result;
}

std::vector<Item> scanDirEntries(const std::string& root, const std::string& category,
                                 int64_t min_size) {
  // No names to skip and no suffixes: every entry of the root is taken.
  return scanEntriesOf({root, {}, {}}, category, min_size);
}

std::vector<Item> scanEntriesOf(const platform::EntryFolder& folder, const std::string& category,
                                int64_t min_size) {
  const std::string& root = folder.folder;
  if (!util::Exists(root)) return {};
  // A root linked to a protected place (a Logs folder leading to the home)
  // is not walked at all.
  if (!clean::RootJudge().sound(util::CleanPath(root))) return {};
  auto names = util::ListDir(root);
  if (!names) return {};
  // The skip list wins over the suffixes, and an empty suffix list admits all names. With skip
  // "a.log" and suffix ".log", "a.log" and "c.txt" go while "b.log" stays.
  std::erase_if(*names, [&](const std::string& n) {
    if (std::ranges::find(folder.skip, n) != folder.skip.end()) return true;
    if (folder.suffixes.empty()) return false;
    return std::ranges::none_of(folder.suffixes,
                                [&](const std::string& s) { return util::EndsWith(n, s); });
  });
  if (names->empty()) return {};

  // One slot per name is made beforehand and each task writes only its own, so no lock is needed
  // and the listing order survives.
  std::vector<Item> sized(names->size());
  util::ParallelFor(sized.size(), [&](size_t i) {
    Item& it = sized[i];
    it.Path = util::JoinPath(root, (*names)[i]);
    auto sc = util::DirSize(it.Path);
    it.Size = sc.bytes;
    it.Files = sc.files;
    it.Category = category;
  });
  std::vector<Item> out;
  for (auto& it : sized) {
    // Zero or a negative minimum turns the filter off, so entries of 0 bytes are then listed too.
    if (min_size <= 0 || it.Size >= min_size) out.push_back(std::move(it));
  }
  // Stable, so entries of equal size keep the order of the listing.
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.Size > b.Size; });
  return out;
}

std::vector<Item> scanFixed(const std::vector<Labeled>& pairs, const std::string& category,
                            int64_t min_size) {
  std::vector<Item> out;
  // Results keep the order of the pairs, and the label becomes the item's Detail. Paths that do
  // not exist are skipped silently.
  for (const auto& [label, path] : pairs) {
    if (!util::Exists(path)) continue;
    auto sc = util::DirSize(path);
    if (min_size < 1 || sc.bytes >= min_size) {
      out.push_back(Item{path, sc.bytes, sc.files, category, label, std::string(model::kHigh)});
    }
  }
  return out;
}

bool isRotatedLog(std::string_view name) {
  // Lower-casing first lets ".Z" and ".GZ" match the list below.
  const std::string lower = util::Lower(name);
  for (std::string_view ext : {".gz", ".xz", ".bz2", ".zst", ".lz4", ".z", ".old"}) {
    if (util::EndsWith(lower, ext)) return true;
  }
  // syslog.1, kern.log.2 (numbered) and messages-20250101 (dated).
  size_t digits = 0;
  while (digits < lower.size() &&
         std::isdigit(static_cast<unsigned char>(lower[lower.size() - 1 - digits]))) {
    digits++;
  }
  // A name made only of digits, such as "2025", has no character before them; without this test
  // the index below would wrap around.
  if (digits == 0 || digits == lower.size()) return false;
  char before = lower[lower.size() - 1 - digits];
  // After a dot any count of digits will do, but a dash needs exactly eight: "app-12" has two and
  // is not rotated, nor is "disk0", where a letter comes before the digit.
  return before == '.' || (before == '-' && digits == 8);
}

namespace {

// Adds the log files of `dir` and of its folders down to `depth` levels.
void collectLogs(const std::string& dir, int depth, bool rotated_only,
                 std::vector<std::string>& out) {
  auto names = util::ListDir(dir);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string path = util::JoinPath(dir, name);
    struct stat st;
    // lstat does not follow links, so a link to a folder is neither entered nor listed. This keeps
    // the walk inside the tree and free of loops.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Starting from 3, the root's own files and those of three levels below are seen:
      // "/r/a/b/c/x.log" is found, but folders inside "c" are not entered.
      if (depth > 0) collectLogs(path, depth - 1, rotated_only, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string lower = util::Lower(name);
    bool rotated = isRotatedLog(name);
    // The middle test catches names such as "app.log.bak", which count as logs but not as rotated
    // ones.
    bool log = rotated || util::EndsWith(lower, ".log") || lower.find(".log.") != std::string::npos;
    if (rotated_only ? rotated : log) out.push_back(path);
  }
}

}  // namespace

std::vector<Item> scanLogFiles(const std::string& root, const std::string& category,
                               bool rotated_only, int64_t min_size) {
  // Same guard as in scanEntriesOf: a root that leads to a protected place is not walked.
  if (!util::Exists(root) || !clean::RootJudge().sound(util::CleanPath(root))) return {};
  std::vector<std::string> paths;
  collectLogs(root, 3, rotated_only, paths);
  std::vector<Item> out;
  for (const auto& path : paths) {
    auto sc = util::DirSize(path);
    if (min_size > 0 && sc.bytes < min_size) continue;
    // Detail and confidence stay empty here; for system logs on Linux, noteRights may fill the
    // Detail afterwards.
    out.push_back(Item{path, sc.bytes, sc.files, category, "", ""});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.Size > b.Size; });
  return out;
}

std::vector<Item> scanTrash(int64_t min_size) {
  std::vector<std::string> trashes{platform::TrashDir()};
  if (platform::LayoutOs() == platform::Os::kLinux) {
    for (auto& t : platform::VolumeTrashes()) trashes.push_back(std::move(t));
  }
  std::vector<Item> out;
  for (const auto& trash : trashes) {
    if (!util::Exists(trash)) continue;
    auto sc = util::DirSize(trash);
    // Each trash is one item covering the whole folder. An empty one is left out even without a
    // minimum size, unlike empty entries in scanEntriesOf.
    if (sc.bytes > 0 && (min_size < 1 || sc.bytes >= min_size)) {
      out.push_back(Item{trash, sc.bytes, sc.files, "trash", "", std::string(model::kHigh)});
    }
  }
  return out;
}

std::vector<Item> scanDownloads(const std::string& home, int days, int64_t min_size) {
  const std::vector<std::string> installer_ext = platform::CurrentPlaces().installer_ext;
  std::string dir = util::JoinPath(home, "Downloads");
  auto names = util::ListDir(dir);
  if (!names) return {};
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::vector<Item> out;
  for (const auto& name : *names) {
    std::string path = util::JoinPath(dir, name);
    struct stat st;
    // Links and folders are passed over whatever their extension, so the size can be taken
    // straight from st_size and the file count is 1.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string ext = util::Lower(util::Ext(name));
    if (std::ranges::find(installer_ext, ext) == installer_ext.end()) {
      continue;
    }
    // With days at 30 the limit is 2,592,000 seconds, and a file changed 29 days ago is skipped,
    // as is one dated in the future. Zero or fewer days turns the test off. The cast comes before
    // the multiplication because 24,856 days would already overflow a 32-bit int.
    if (days > 0 && now - static_cast<int64_t>(st.st_mtime) < static_cast<int64_t>(days) * 86400) {
      continue;
    }
    if (min_size > 0 && st.st_size < min_size) continue;
    out.push_back(Item{path, static_cast<int64_t>(st.st_size), 1, "downloads-junk",
                       "installer, modified " + util::LocalDate(st.st_mtime),
                       std::string(model::kMedium)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.Size > b.Size; });
  return out;
}

// Falls back to the file name when the property list gives no label or a blank one.
std::string launchLabel(const std::string& path) {
  std::string label = util::Trim(platform::PlistValue(path, "Label"));
  return label.empty() ? util::BaseName(path) : label;
}

std::vector<Item> scanStartupItemsIn(const std::vector<Labeled>& folders) {
  std::vector<Item> out;
  for (const auto& [label, dir] : folders) {
    auto names = util::ListDir(dir);
    if (!names) continue;
    for (const auto& name : *names) {
      std::string lower = util::Lower(name);
      // Both tests use the lower-case name, so "Com.Apple.x.plist" is also left out as the
      // system's own.
      if (!util::EndsWith(lower, ".plist") || util::StartsWith(lower, "com.apple.")) continue;
      std::string path = util::JoinPath(dir, name);
      auto sc = util::DirSize(path);
      out.push_back(Item{path, sc.bytes, sc.files, "startup-items",
                         label + " \u00b7 " + launchLabel(path), std::string(model::kMedium)});
    }
  }
  return out;
}

std::vector<Item> scanLinuxStartupItems(const platform::Places& places) {
  std::vector<Item> out;
  auto add = [&](const std::string& path, const std::string& detail) {
    auto sc = util::DirSize(path);
    out.push_back(
        Item{path, sc.bytes, sc.files, "startup-items", detail, std::string(model::kMedium)});
  };
  const std::string autostart = util::JoinPath(places.xdg.config, "autostart");
  if (auto names = util::ListDir(autostart)) {
    // Sorted by name so that the result does not depend on the order in which the folder is read.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
      const std::string path = util::JoinPath(autostart, name);
      struct stat st;
      // Links are accepted here, unlike among the systemd units below. The size and type are
      // checked on the link itself, so one with a missing target is still listed, under its id.
      if (!name.ends_with(".desktop") || lstat(path.c_str(), &st) != 0 ||
          !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        continue;
      }
      // Eight is the length of ".desktop", which the test above has made sure is there:
      // "foo.desktop" gives "foo".
      const std::string id = name.substr(0, name.size() - 8);
      std::string shown = id;
      if (auto text = util::ReadFile(path)) {
        auto e = inventory::ParseDesktopEntry(*text, id);
        if (!e.Name.empty()) shown = e.Name;
      }
      add(path, "~/.config/autostart \u00b7 " + shown);
    }
  }
  // Both folders are listed independently, so a unit file of the same name in each gives two
  // items.
  for (const auto& base : {places.xdg.config, places.xdg.data}) {
    const std::string dir = util::JoinPath(base, "systemd/user");
    auto names = util::ListDir(dir);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
      const std::string path = util::JoinPath(dir, name);
      const std::string ext = util::Ext(name);
      struct stat st;
      // The extension is tested before lstat to spare a disk call. It also drops folders such as
      // "default.target.wants", where systemd keeps the links of enabled units.
      if (ext != ".service" && ext != ".timer" && ext != ".socket" && ext != ".path") continue;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      add(path, "systemd user unit \u00b7 " + name);
    }
  }
  return out;
}

// The first of each pair is the text shown in Detail, the second the folder read; only the first
// folder depends on the user's home.
std::vector<Item> scanStartupItems() {
  return scanStartupItemsIn(
      {{"~/Library/LaunchAgents", util::JoinPath(util::Home(), "Library/LaunchAgents")},
       {"/Library/LaunchAgents", "/Library/LaunchAgents"},
       {"/Library/LaunchDaemons", "/Library/LaunchDaemons"}});
}

}  // namespace tarvolk::scan
