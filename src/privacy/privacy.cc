#include "privacy/privacy.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/system.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/walk.h"

namespace tarvolk::privacy {

namespace {

using DataFile = std::pair<const char*, const char*>;  // relative path or name, kind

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

std::vector<Entry> scanDataDir(const Browser& b) {
  std::vector<Entry> out;
  auto profiles = util::ListDir(b.dataDir);
  if (!profiles) return out;
  bool firefox = b.name == "Firefox";
  for (const auto& profile : *profiles) {
    auto scan = [&](const auto& files) {
      for (const auto& [name, kind] : files) {
        std::string dp = util::JoinPath(b.dataDir, profile, name);
        if (util::Exists(dp)) out.push_back(Measure(b.name, kind, dp));
      }
    };
    if (firefox) {
      scan(kFirefoxData);
    } else {
      scan(kChromiumData);
    }
  }
  return out;
}

std::vector<Entry> Scan(const std::string& home) {
  std::vector<Entry> out;
  for (const auto& [rel, kind] : kSafariData) {
    std::string p = util::JoinPath(home, rel);
    if (util::Exists(p)) out.push_back(Measure("Safari", kind, p));
  }
  for (const auto& b : browsers(home)) {
    if (b.name != "Safari" && !b.dataDir.empty() && util::Exists(b.dataDir)) {
      auto found = scanDataDir(b);
      out.insert(out.end(), found.begin(), found.end());
    }
    if (!b.cache.empty() && util::Exists(b.cache)) out.push_back(Measure(b.name, "cache", b.cache));
  }
  return out;
}

std::vector<Entry> Scan() { return Scan(util::Home()); }

std::vector<std::string> Running() {
  std::vector<std::string> out;
  for (const auto& b : browsers(util::Home())) {
    if (!platform::RunningNamed(b.running).empty()) out.push_back(b.running);
  }
  return out;
}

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

std::vector<std::string> ExtraRoots() { return {util::JoinPath(util::Home(), "Library")}; }

std::vector<Kind> Kinds() {
  return {"history", "cookies", "formdata", "session", "cache", "passwords"};
}

}  // namespace tarvolk::privacy
