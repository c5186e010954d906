// The freedesktop.org Trash of a Linux desktop: where an item removed from
// a volume goes so that the file manager shows it and can put it back. A
// Trash folder holds files/ (the items under unique names) and info/ (one
// NAME.trashinfo per item: its original path, percent-encoded, and the
// local time it was deleted). Each volume has its own: the home Trash for
// the volume of $XDG_DATA_HOME, and $topdir/.Trash/$uid (when $topdir/.Trash
// is a sticky folder, not a link) or $topdir/.Trash-$uid on the others, so
// an item is renamed into place and never copied across volumes while its
// volume can take it.
//
// Everything here that opens a folder does so without following links at
// the Trash's own level; all functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "clean/remove.h"
#include "util/error.h"

namespace tarvolk::clean {

// The whole .trashinfo of an item at `path` (absolute, or relative to the
// volume's top folder) deleted at `when`, in local time:
// "[Trash Info]\nPath=...\nDeletionDate=YYYY-MM-DDThh:mm:ss\n".
std::string TrashInfoText(std::string_view path, time_t when);

// One Trash folder, open: the folder, its files/ and info/ (made when
// missing, 0700). `top` is the volume's top folder for a volume Trash and
// empty for the home Trash (whose .trashinfo paths are absolute).
struct TrashBin {
  std::string dir;
  std::string top;
  Fd files, info;
  DirId files_id;
  std::vector<std::string> filed;  // the names a run put into files/
};

// Opens the Trash folder `dir` (made with its parents when missing, 0700)
// and its files/ and info/. None of them may be a link; a volume Trash
// must belong to this user and allow no one else in.
Result<TrashBin> OpenTrashBin(const std::string& dir, const std::string& top);

// The Trash folder for an item on the device `dev` at the real path `path`:
// `home_trash` when its volume is the home Trash's (or the item's volume
// has no usable Trash of its own); else that volume's, named as above.
// `*top` gets the volume's top folder, or "" for the home Trash. Reads the
// disk; makes nothing.
std::string TrashDirFor(const std::string& path, dev_t dev, const std::string& home_trash,
                        std::string* top);

// Empties the open Trash folder `trash_fd` (shown as `path`): each item of
// files/ goes with its .trashinfo, then the .trashinfo left without an item,
// and the size cache (directorysizes), which would otherwise name items
// that are gone. When that files/ is one of `own` (the Trash folders of the
// calling run, which holds them shared), its `filed` items stay with their
// .trashinfo and the run's lock turns exclusive for the time of the
// emptying. The Trash is left alone while another run files items into it
// ("Trash in use by another run: PATH"). The first deletion failure is the
// error.
Result<void> EmptyTrashBin(int trash_fd, const std::string& path,
                           const std::vector<const TrashBin*>& own);

}  // namespace tarvolk::clean
