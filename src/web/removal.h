// What the dashboard's removal endpoints (junk, duplicates, uninstall) share
// beyond the answer helpers: the mode a request names, the size an item
// records, holding back items under the user's exclusions, and the folder a
// duplicate clean may act in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "model/model.h"

namespace tarvolk::web {

// The removal mode of a request's "mode" member: permanent deletion only for
// "shred", the Trash quarantine for anything else or nothing.
clean::Mode removalMode(const std::optional<std::string>& mode);

// The size an item for `path` records: from the path's own status (a final
// link is not followed), the total of the regular files below it for a
// folder, 0 when the status cannot be read.
int64_t recordedSize(const std::string& path);

// Clean (applying) of the items that no exclusion covers, with `mode` and
// `extra_roots`; each item under an exclusion (scan::Exclusions) is left
// untouched and counted as skipped, with the message "excluded: PATH"
// after the run's own messages.
clean::Summary cleanUnlessExcluded(const std::vector<model::Item>& items, clean::Mode mode,
                                   const std::vector<std::string>& extra_roots,
                                   const std::vector<std::string>& excludes);

// Where a duplicate clean acts: the scanned folder as the request names it
// (expanded, in clean form; paths are judged against it) and the real
// folder it names (links resolved; inside the home written from the home's
// own text), below which the removed paths are named.
struct DupFolder {
  std::string lexical;
  std::string acting;
};

// The folder of a duplicate clean for the request's `dir`, or nullopt when
// it may not be cleaned: it must be absolute and be the home folder or lie
// below it, or below `volumes`, both as written and where it really is (a
// folder that does not exist is refused). Reads the file system.
std::optional<DupFolder> dupCleanFolder(const std::string& dir, const std::string& volumes);

}  // namespace tarvolk::web
