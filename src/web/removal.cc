#include "web/removal.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "scan/scan.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/walk.h"
#include "web/answer.h"

namespace tarvolk::web {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// The home folder itself or below it, or below the volumes folder.
bool homeOrVolume(const std::string& dir, const std::string& home, const std::string& volumes) {
  return util::UnderRoot(dir, home) || (util::UnderRoot(dir, volumes) && dir != volumes);
}

}  // namespace

clean::Mode removalMode(const std::optional<std::string>& mode) {
  return mode.value_or("") == "shred" ? clean::kShred : clean::kQuarantine;
}

int64_t recordedSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return util::DirSize(path).bytes;
  return static_cast<int64_t>(st.st_size);
}

clean::Summary cleanUnlessExcluded(const std::vector<model::Item>& items, clean::Mode mode,
                                   const std::vector<std::string>& extra_roots,
                                   const std::vector<std::string>& excludes) {
  std::vector<model::Item> kept;
  std::vector<std::string> held;
  kept.reserve(items.size());
  scan::Exclusions ex(excludes);
  for (const auto& it : items) {
    if (ex.covers(it.Path)) {
      held.push_back(it.Path);
    } else {
      kept.push_back(it);
    }
  }
  clean::Summary s = clean::Clean(kept, mode, true, extra_roots);
  for (const auto& p : held) {
    s.Skipped++;
    s.Errors.push_back("excluded: " + p);
  }
  return s;
}

std::optional<DupFolder> dupCleanFolder(const std::string& dir, const std::string& volumes) {
  const std::string home = util::CleanPath(util::Home());
  const std::string lexical = util::CleanPath(expandDir(dir));
  if (lexical.empty() || lexical[0] != '/') return std::nullopt;
  if (!homeOrVolume(lexical, home, util::CleanPath(volumes))) return std::nullopt;
  // The text may pass through links ("/Volumes/Macintosh HD" is "/"): the
  // same rule must hold where the folder really is.
  const auto real = realPath(lexical);
  if (!real) return std::nullopt;
  const std::string real_home = realPath(home).value_or(home);
  const std::string real_volumes = realPath(volumes).value_or(util::CleanPath(volumes));
  if (!homeOrVolume(*real, real_home, real_volumes)) return std::nullopt;
  // Inside the home the folder is named from the home's own text, which is
  // how the safety rules know the home's protected folders.
  std::string acting = *real;
  if (util::UnderRoot(*real, real_home)) acting = home + real->substr(real_home.size());
  return DupFolder{lexical, acting};
}

}  // namespace tarvolk::web
