// What the dashboard's removal endpoints (junk, duplicates, uninstall) share
// beyond the answer helpers: the mode a request names, the size an item
// records, holding back items under the user's exclusions, and the folders a
// duplicate clean names and acts in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "model/model.h"
#include "util/file_id.h"

namespace tarvolk::web {

// The removal mode of a request's "mode" member: permanent deletion only for
// "shred", the Trash quarantine for anything else or nothing.
clean::Mode removalMode(const std::optional<std::string>& mode);

// The size an item for `path` records: from the path's own status (a final
// link is not followed), the total of the regular files below it for a
// folder, 0 when the status cannot be read.
int64_t recordedSize(const std::string& path);

// Clean (applying) of the items that no exclusion covers, with `mode` and
// `extra_roots`; each item under an exclusion (scan::excluded) is left
// untouched and counted as skipped, with the message "excluded: PATH"
// after the run's own messages. With `found` (one identity per item) the
// removal is bound to those files (clean::CleanFound).
clean::Summary cleanUnlessExcluded(const std::vector<model::Item>& items, clean::Mode mode,
                                   const std::vector<std::string>& extra_roots,
                                   const std::vector<std::string>& excludes,
                                   const std::vector<util::FileId>* found = nullptr);

// The scanned folder as a duplicate clean names it (expanded, in clean
// form; the paths to remove are judged against it), or nullopt when it may
// not be cleaned: it must be absolute and be the home folder or lie below
// it, or below `volumes`, both as written and where it really is now (a
// folder that does not exist is refused). Reads the file system.
std::optional<std::string> dupCleanFolder(const std::string& dir, const std::string& volumes);

// Where a duplicate clean acts: the scanned folder's real place as the scan
// reported it (`real_dir`), written from the home's own text when inside
// the home. nullopt when it may not be cleaned: not absolute and clean, or
// neither the home's real place or below it nor below the real place of
// `volumes`. Reads the file system (those real places only).
std::optional<std::string> scanActingFolder(const std::string& real_dir,
                                            const std::string& volumes);

}  // namespace tarvolk::web
