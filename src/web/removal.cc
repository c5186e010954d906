/*
 * Settles what a removal request may touch before the clean executor runs. Exclusions split the
 * items into those passed on and those only reported, while the folder checks compare places with
 * their links resolved, because a path's text alone does not show where it leads. dupCleanFolder
 * yields the text that requested paths are compared with, scanActingFolder the folder the removal
 * works in.
 */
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

// Resolves every link in the path, so it fails when a component is missing or cannot be searched.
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

// The match is exact: a missing mode, an empty one or "Shred" all give quarantine, the choice that
// can be undone.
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
                                   const std::vector<std::string>& excludes,
                                   const std::vector<util::FileId>* found) {
  std::vector<model::Item> kept;
  std::vector<util::FileId> keptFound;
  std::vector<std::string> held;
  kept.reserve(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    const auto& it = items[i];
    // Judged in clean form, as the executor judges the path.
    if (scan::excluded(util::CleanPath(it.Path), excludes)) {
      held.push_back(it.Path);
    } else {
      kept.push_back(it);
      // Grows in step with kept, so that an identity keeps the index of its item: if the first of
      // three items is held back, found[1] becomes keptFound[0].
      if (found != nullptr && i < found->size()) keptFound.push_back((*found)[i]);
    }
  }
  clean::Summary s = found != nullptr ? clean::CleanFound(kept, keptFound, mode, true, extra_roots)
                                      : clean::Clean(kept, mode, true, extra_roots);
  // Added after the run, since the executor never sees the held items and its summary lacks them.
  for (const auto& p : held) {
    s.Skipped++;
    s.Errors.push_back("excluded: " + p);
  }
  return s;
}

std::optional<std::string> dupCleanFolder(const std::string& dir, const std::string& volumes) {
  const std::string home = util::CleanPath(util::Home());
  const std::string lexical = util::CleanPath(expandDir(dir));
  if (lexical.empty() || lexical[0] != '/') return std::nullopt;
  if (!homeOrVolume(lexical, home, util::CleanPath(volumes))) return std::nullopt;
  // The text may pass through links ("/Volumes/Macintosh HD" is "/"): the
  // same rule must hold where the folder really is.
  const auto real = realPath(lexical);
  if (!real) return std::nullopt;
  // The real folder must be compared with real roots, or a home reached through a link would never
  // match; a root that cannot be resolved stands as its cleaned text.
  const std::string real_home = realPath(home).value_or(home);
  const std::string real_volumes = realPath(volumes).value_or(util::CleanPath(volumes));
  if (!homeOrVolume(*real, real_home, real_volumes)) return std::nullopt;
  return lexical;
}

std::optional<std::string> scanActingFolder(const std::string& real_dir,
                                            const std::string& volumes) {
  // The comparison with the cleaned form refuses text such as "/a/../b", which could pass a prefix
  // check and still lead elsewhere.
  if (real_dir.empty() || real_dir[0] != '/' || util::CleanPath(real_dir) != real_dir) {
    return std::nullopt;
  }
  const std::string home = util::CleanPath(util::Home());
  const std::string real_home = realPath(home).value_or(home);
  const std::string real_volumes = realPath(volumes).value_or(util::CleanPath(volumes));
  if (!homeOrVolume(real_dir, real_home, real_volumes)) return std::nullopt;
  // Inside the home the folder is named from the home's own text, which is
  // how the safety rules know the home's protected folders.
  if (util::UnderRoot(real_dir, real_home)) return home + real_dir.substr(real_home.size());
  // Reached only below the volumes folder. Inside a home written "/home/u" that really lies at
  // "/data/u", "/data/u/pics" has already been returned as "/home/u/pics".
  return real_dir;
}

}  // namespace tarvolk::web
