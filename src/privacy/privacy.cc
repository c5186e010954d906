/*
 * Finds the private data that browsers leave in a home directory, measures it and picks out what
 * may be cleaned. A table of browsers for the current system gives data folders, cache folders and
 * process names; Scan goes through it and looks in each profile for the file names listed per
 * browser family. Each find becomes an Entry whose kind decides in CleanableItems whether it turns
 * into an item. Running and ExtraRoots draw on the same browser table, so a browser added there
 * reaches them too.
 */
#include "privacy/privacy.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/system.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::privacy {

namespace {

using DataFile = std::pair<const char*, const char*>;  // relative path or name, kind

// Paths are relative to the home directory, unlike the tables below, whose names are relative to a
// profile folder. The kind given here has consequences: "passwords" keeps an entry out of
// CleanableItems.
constexpr DataFile kSafariData[] = {
    {"Library/Safari/History.db", "history"},
    {"Library/Safari/Downloads.plist", "history"},
    {"Library/Safari/Cookies", "cookies"},
    {"Library/Safari/LastSession.plist", "session"},
    {"Library/Cookies/Cookies.binarycookies", "cookies"},
    {"Library/Safari/Form Values", "passwords"},
};

constexpr DataFile kChromiumData[] = {
    {"History", "history"},   {"Cookies", "cookies"},         {"Login Data", "passwords"},
    {"Sessions", "session"},  {"Session Storage", "session"}, {"Web Data", "formdata"},
    {"Media Cache", "cache"}, {"GPUCache", "cache"},          {"Service Worker", "cache"},
};

// Current releases keep the cookies in the profile's Network folder.
constexpr DataFile kChromiumXdgData[] = {
    {"History", "history"},      {"Cookies", "cookies"},   {"Network/Cookies", "cookies"},
    {"Login Data", "passwords"}, {"Sessions", "session"},  {"Session Storage", "session"},
    {"Web Data", "formdata"},    {"Media Cache", "cache"}, {"GPUCache", "cache"},
    {"Service Worker", "cache"},
};

constexpr DataFile kFirefoxData[] = {
    {"places.sqlite", "history"},        {"cookies.sqlite", "cookies"},
    {"logins.json", "passwords"},        {"formhistory.sqlite", "formdata"},
    {"sessionstore.jsonlz4", "session"}, {"sessionstore-backups", "session"},
};

Entry Measure(const std::string& browser, const char* kind, const std::string& path) {
  return Entry{browser, kind, path, util::DirSize(path).bytes};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Entry& e) {
  j = nlohmann::ordered_json::object();
  j["browser"] = e.Browser;
  j["kind"] = e.Kind;
  j["path"] = e.Path;
  j["size"] = e.Size;
}

// Each row gives the name, the process name to ask for, the data folder and the cache folder.
// Safari has no data folder because its files come from kSafariData.
std::vector<Browser> browsers(const std::string& home) {
  auto at = [&](const char* rel) { return util::JoinPath(home, rel); };
  return {
      {"Safari", "Safari", "", at("Library/Caches/com.apple.Safari")},
      {"Google Chrome", "Google Chrome", at("Library/Application Support/Google/Chrome"),
       at("Library/Caches/Google/Chrome")},
      {"Microsoft Edge", "Microsoft Edge", at("Library/Application Support/Microsoft Edge"),
       at("Library/Caches/Microsoft Edge")},
      {"Brave", "Brave Browser", at("Library/Application Support/BraveSoftware/Brave"),
       at("Library/Caches/BraveSoftware/Brave")},
      {"Chromium", "Chromium", at("Library/Application Support/Chromium"),
       at("Library/Caches/Chromium")},
      {"Arc", "Arc", at("Library/Application Support/Arc"), at("Library/Caches/Arc")},
      {"Opera", "Opera", at("Library/Application Support/com.operasoftware.Opera"),
       at("Library/Caches/com.operasoftware.Opera")},
      {"Firefox", "firefox", at("Library/Application Support/Firefox"),
       at("Library/Caches/Firefox")},
  };
}

// A browser has one row for each place its packages keep data, so names and process names repeat
// and Running has to skip those already asked. The second Firefox row has no cache because the
// first already names that folder; giving it again would make Scan list and count it twice.
std::vector<Browser> linuxBrowsers(const std::string& home, const platform::XdgDirs& xdg) {
  // The id "org.chromium.Chromium" with "config/chromium" gives
  // ".var/app/org.chromium.Chromium/config/chromium" below the home.
  auto flatpak = [&](std::string_view id, std::string_view rel) {
    return util::JoinPath(home, ".var/app", util::JoinPath(id, rel));
  };
  const std::vector<std::string> firefox = {"firefox-esr", "firefox-bin"};
  // RunningNamed compares whole names, so the full 16-letter "chromium-browser" would not match
  // the shortened one.
  const std::vector<std::string> chromium = {"chromium-browse"};  // 15 bytes kept of the name
  std::vector<Browser> out = {
      {"Firefox", "firefox", util::JoinPath(home, ".mozilla/firefox"),
       util::JoinPath(xdg.cache, "mozilla/firefox"), firefox, true},
      // Releases that follow the XDG folders keep new profiles there.
      {"Firefox", "firefox", util::JoinPath(xdg.config, "mozilla/firefox"), "", firefox, true},
      {"Firefox", "firefox", flatpak("org.mozilla.firefox", ".mozilla/firefox"),
       flatpak("org.mozilla.firefox", "cache/mozilla/firefox"), firefox, true},
      {"Firefox", "firefox", util::JoinPath(home, "snap/firefox/common/.mozilla/firefox"),
       util::JoinPath(home, "snap/firefox/common/.cache/mozilla/firefox"), firefox, true},
  };
  struct Chromium {
    const char* name;
    const char* running;
    std::vector<std::string> also;
    const char* folder;  // below the config and cache folders
    const char* flatpak_id;
    // True when the files lie directly in the data folder, with no profile folders between;
    // scanDataDir then searches that folder itself.
    bool own_profile;
  };
  const Chromium family[] = {
      {"Chromium", "chromium", chromium, "chromium", "org.chromium.Chromium", false},
      {"Google Chrome", "chrome", {}, "google-chrome", "com.google.Chrome", false},
      {"Brave", "brave", {}, "BraveSoftware/Brave-Browser", "com.brave.Browser", false},
      {"Microsoft Edge", "msedge", {}, "microsoft-edge", "com.microsoft.Edge", false},
      {"Vivaldi", "vivaldi-bin", {}, "vivaldi", "com.vivaldi.Vivaldi", false},
      {"Opera", "opera", {}, "opera", "com.opera.Opera", true},
  };
  // Two rows each: the folders below the XDG directories, then the Flatpak ones with the same
  // relative folder.
  for (const auto& c : family) {
    out.push_back({c.name, c.running, util::JoinPath(xdg.config, c.folder),
                   util::JoinPath(xdg.cache, c.folder), c.also, true, c.own_profile});
    out.push_back({c.name, c.running, flatpak(c.flatpak_id, std::string("config/") + c.folder),
                   flatpak(c.flatpak_id, std::string("cache/") + c.folder), c.also, true,
                   c.own_profile});
  }
  return out;
}

std::vector<Browser> browsersFor(const std::string& home) {
  if (platform::LayoutOs() == platform::Os::kMac) return browsers(home);
  return linuxBrowsers(home, platform::Xdg(home));
}

// Returns the profile folders as full paths, sorted and without duplicates. Whether a path is
// relative is judged by its first character alone.
std::vector<std::string> parseProfilesIni(std::string_view text, const std::string& dataDir) {
  std::vector<std::string> out;
  bool profile = false;
  for (const auto& raw : util::Lines(text)) {
    std::string_view line = util::TrimView(raw);
    if (line.starts_with('[')) {
      // Any other section header switches this off, so a Path line counts only inside a
      // [Profile...] section.
      profile = line.starts_with("[Profile") && line.ends_with(']');
      continue;
    }
    if (!profile || !line.starts_with("Path=")) continue;
    std::string_view path = util::TrimView(line.substr(5));
    if (path.empty()) continue;
    std::string full =
        path.starts_with('/') ? util::CleanPath(path) : util::JoinPath(dataDir, path);
    // Keeps the scan inside the data folder: with "/home/u/.mozilla/firefox", "Path=ab.default" is
    // kept, while "/srv/ab" is dropped, and so is the data folder itself.
    if (full != dataDir && util::UnderRoot(full, dataDir)) out.push_back(full);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The folders to search come from one of three sources: the data folder itself, the profiles that
// profiles.ini names, or all entries of the data folder. In the last case entries that are not
// profiles do no harm, since the files looked for do not exist below them.
std::vector<Entry> scanDataDir(const Browser& b) {
  std::vector<Entry> out;
  bool firefox = b.name == "Firefox";
  std::vector<std::string> folders;
  if (b.ownProfile) {
    // Only Firefox rows with xdg set read profiles.ini. If it cannot be read the folder is listed
    // instead, but a readable file that names no usable profile gives no entries.
    folders.push_back(b.dataDir);
  } else if (auto ini = b.xdg && firefox ? util::ReadFile(util::JoinPath(b.dataDir, "profiles.ini"))
                                         : std::nullopt) {
    folders = parseProfilesIni(*ini, b.dataDir);
  } else {
    auto profiles = util::ListDir(b.dataDir);
    if (!profiles) return out;
    for (const auto& profile : *profiles) folders.push_back(util::JoinPath(b.dataDir, profile));
  }
  for (const auto& folder : folders) {
    // Generic because the tables are arrays of different lengths, and so of different types.
    auto scan = [&](const auto& files) {
      for (const auto& [name, kind] : files) {
        std::string dp = util::JoinPath(folder, name);
        if (util::Exists(dp)) out.push_back(Measure(b.name, kind, dp));
      }
    };
    if (firefox) {
      scan(kFirefoxData);
    } else if (b.xdg) {
      scan(kChromiumXdgData);
    } else {
      scan(kChromiumData);
    }
  }
  return out;
}

// The cache test stands apart from the data folder test, so a cache left behind by a removed
// browser is still listed. Entries of one browser can come from several rows.
std::vector<Entry> Scan(const std::string& home) {
  std::vector<Entry> out;
  const bool mac = platform::LayoutOs() == platform::Os::kMac;
  for (const auto& [rel, kind] : kSafariData) {
    std::string p = util::JoinPath(home, rel);
    if (mac && util::Exists(p)) out.push_back(Measure("Safari", kind, p));
  }
  for (const auto& b : browsersFor(home)) {
    if (b.name != "Safari" && !b.dataDir.empty() && util::Exists(b.dataDir)) {
      auto found = scanDataDir(b);
      out.insert(out.end(), found.begin(), found.end());
    }
    if (!b.cache.empty() && util::Exists(b.cache)) out.push_back(Measure(b.name, "cache", b.cache));
  }
  return out;
}

std::vector<Entry> Scan() { return Scan(util::Home()); }

// Returns process names as the system knows them, such as "msedge", not the browser names of the
// entries. `asked` also holds names that were not running, which saves a second query for them.
std::vector<std::string> Running() {
  std::vector<std::string> asked, out;
  for (const auto& b : browsersFor(util::Home())) {
    std::vector<std::string> names{b.running};
    names.insert(names.end(), b.alsoRunning.begin(), b.alsoRunning.end());
    for (const auto& name : names) {
      if (std::find(asked.begin(), asked.end(), name) != asked.end()) continue;
      asked.push_back(name);
      if (!platform::RunningNamed(name).empty()) out.push_back(name);
    }
  }
  return out;
}

// Caches are taken in both modes; cookies, history, sessions and form data only with `deep`.
// Passwords, like any kind not named here, are left out in both, so a new kind is not cleaned
// until it is added.
std::vector<model::Item> CleanableItems(const std::vector<Entry>& entries, bool deep) {
  std::vector<model::Item> out;
  for (const auto& e : entries) {
    std::string category;
    if (e.Kind == "cache") {
      category = "privacy-cache";
    } else if (deep && (e.Kind == "cookies" || e.Kind == "history" || e.Kind == "session" ||
                        e.Kind == "formdata")) {
      category = "privacy-data";
    } else {
      continue;
    }
    out.push_back(model::Item{e.Path, e.Size, 0, category, e.Browser, std::string(model::kHigh)});
  }
  return out;
}

std::vector<std::string> ExtraRoots() {
  const std::string home = util::Home();
  // One root is enough, as all the data and cache paths in the Mac tables lie below Library.
  if (platform::LayoutOs() == platform::Os::kMac) return {util::JoinPath(home, "Library")};
  std::vector<std::string> out;
  for (const auto& b : browsersFor(home)) {
    for (const auto* dir : {&b.dataDir, &b.cache}) {
      // The same folder can turn up twice, for example when the XDG config and cache directories
      // are set to one place.
      if (!dir->empty() && std::find(out.begin(), out.end(), *dir) == out.end()) {
        out.push_back(*dir);
      }
    }
  }
  return out;
}

// Must cover every kind used in the tables above, and the "cache" that Scan gives to cache
// folders.
std::vector<Kind> Kinds() {
  return {"history", "cookies", "formdata", "session", "cache", "passwords"};
}

}  // namespace tarvolk::privacy
