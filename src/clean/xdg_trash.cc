/*
 * Picks, opens and empties Trash folders. TrashDirFor only chooses a path and the volume's top
 * folder; OpenTrashBin takes both, creates what is missing and returns open descriptors with the
 * identity of files/. EmptyTrashBin compares that identity with the Trash it is given to learn
 * whether the calling run filed items there, and spares those names. A flock on files/ keeps an
 * emptying apart from runs that hold it shared; OpenTrashBin does not take that lock itself.
 */
#include "clean/xdg_trash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clean/tree.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"

namespace tarvolk::clean {

std::string TrashInfoText(std::string_view path, time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char date[32];
  // With a four-digit year the date takes 19 characters, which fits the buffer with its
  // terminator.
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  return "[Trash Info]\nPath=" + util::PercentEncodePath(path) + "\nDeletionDate=" + date + "\n";
}

namespace {

std::string uidText() { return std::to_string(getuid()); }

// A folder that is not a link, at `path`.
bool plainFolder(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// Makes the folder `name` of `dir_fd` (0700) unless it exists and opens it
// without following a link.
Result<Fd> subFolder(int dir_fd, const std::string& name, const std::string& path) {
  // EEXIST also covers a file or a link of that name; the open below, with O_DIRECTORY and
  // O_NOFOLLOW, refuses both.
  if (mkdirat(dir_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(sysError("mkdir", path, errno).message);
  }
  Fd fd(openat(dir_fd, name.c_str(), kDirOpen));
  if (fd.get() < 0) return Fail(sysError("open", path, errno).message);
  return fd;
}

}  // namespace

Result<TrashBin> OpenTrashBin(const std::string& dir, const std::string& top) {
  TrashBin bin;
  bin.dir = dir;
  bin.top = top;
  // Only the home Trash gets its parents made; on a volume a single mkdir is tried, which fails if
  // the parent is absent.
  if (top.empty()) {
    if (auto r = util::MakeDirs(dir, 0700); !r) return std::unexpected(r.error());
  } else if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(sysError("mkdir", dir, errno).message);
  }
  Fd fd(open(dir.c_str(), kDirOpen));
  if (fd.get() < 0) return Fail(sysError("open", dir, errno).message);
  struct stat st;
  // Owner and mode come from the open descriptor, so they describe the very folder used below even
  // if the name is replaced meanwhile. For a volume Trash, mode 0755 passes (0755 & 022 is 0) and
  // 0775 is refused (020 remains).
  if (fstat(fd.get(), &st) != 0) return Fail(sysError("stat", dir, errno).message);
  // Another user's folder in our name on a shared volume is not our Trash.
  if (!top.empty() && (st.st_uid != getuid() || (st.st_mode & 022) != 0)) {
    return Fail("not a Trash folder of this user: " + dir);
  }
  auto files = subFolder(fd.get(), "files", util::JoinPath(dir, "files"));
  if (!files) return std::unexpected(files.error());
  auto info = subFolder(fd.get(), "info", util::JoinPath(dir, "info"));
  if (!info) return std::unexpected(info.error());
  bin.files = std::move(*files);
  bin.info = std::move(*info);
  bin.files_id = dirId(bin.files.get());
  return bin;
}

std::string TrashDirFor(const std::string& path, dev_t dev, const std::string& home_trash,
                        std::string* top) {
  // Cleared first, so that each return of home_trash leaves it empty, which OpenTrashBin reads as
  // the home Trash.
  top->clear();
  // The home Trash's volume: that of its nearest existing folder.
  struct stat st;
  // The home Trash may not exist yet, so the probe moves up one folder at a time until stat
  // succeeds, at the latest at "/".
  std::string probe = home_trash;
  while (stat(probe.c_str(), &st) != 0 && probe != "/") probe = util::DirName(probe);
  if (st.st_dev == dev) return home_trash;
  // The volume's top folder: the highest folder above the item on its device.
  std::string at = util::DirName(path);
  if (stat(at.c_str(), &st) != 0 || st.st_dev != dev) return home_trash;
  // Stops below the first parent on another device: for /mnt/usb/a/b with /mnt on a different
  // device, `at` goes from /mnt/usb/a to /mnt/usb and stays there.
  while (at != "/") {
    const std::string up = util::DirName(at);
    if (stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    at = up;
  }
  const std::string uid = uidText();
  const std::string shared = util::JoinPath(at, ".Trash");
  if (plainFolder(shared, &st) && (st.st_mode & S_ISVTX) != 0) {
    const std::string mine = util::JoinPath(shared, uid);
    // A missing folder is acceptable because OpenTrashBin creates it; something there that is not
    // a folder leads on to the .Trash-UID name.
    if (lstat(mine.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      *top = at;
      return mine;
    }
  }
  const std::string own = util::JoinPath(at, ".Trash-" + uid);
  if (lstat(own.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return home_trash;
  *top = at;
  return own;
}

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Holds the files/ folder's lock exclusively for an emptying and gives
// back the shared lock of this process's own run when it had one.
class EmptyingLock {
 public:
  EmptyingLock(int fd, bool own) : fd_(fd), own_(own) {}
  // LOCK_NB makes this return false at once, rather than wait, while another open description
  // holds the lock.
  bool Take() { return taken_ = flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  ~EmptyingLock() {
    // Calling flock again on the same descriptor converts the lock, so the run goes on holding it
    // shared. A descriptor opened just for the emptying needs no such step, as its lock ends when
    // it is closed.
    if (taken_ && own_) (void)flock(fd_, LOCK_SH);
  }
  EmptyingLock(const EmptyingLock&) = delete;
  EmptyingLock& operator=(const EmptyingLock&) = delete;

 private:
  int fd_;
  bool own_;
  bool taken_ = false;
};

bool kept(const std::vector<std::string>& keep, std::string_view name) {
  return std::find(keep.begin(), keep.end(), name) != keep.end();
}

}  // namespace

Result<void> EmptyTrashBin(int trash_fd, const std::string& path,
                           const std::vector<const TrashBin*>& own) {
  const std::string files_path = util::JoinPath(path, "files");
  const std::string info_path = util::JoinPath(path, "info");
  Fd files(openat(trash_fd, "files", kDirOpen));
  if (files.get() < 0 && errno != ENOENT) return Fail(sysError("open", files_path, errno).message);
  std::vector<std::string> keep;
  if (files.get() >= 0) {
    const DirId id = dirId(files.get());
    int held = -1;
    for (const TrashBin* b : own) {
      if (sameDir(b->files_id, id)) {
        keep = b->filed;
        held = b->files.get();
      }
    }
    // A flock belongs to the open file description, so asking through the newly opened `files`
    // would conflict with the shared lock this run holds itself. The run's own descriptor is used
    // when there is one.
    EmptyingLock lock(held >= 0 ? held : files.get(), held >= 0);
    if (!lock.Take()) return Fail("Trash in use by another run: " + path);
    auto names = listNames(files.get(), files_path);
    if (!names) return Fail(names.error().message);
    Fd info(openat(trash_fd, "info", kDirOpen));
    for (const auto& n : *names) {
      if (kept(keep, n)) continue;
      if (auto r = removeAt(files.get(), n, child(files_path, n)); !r)
        return Fail(r.error().message);
      // The item goes first, so a failed removal leaves its .trashinfo in place. An error here is
      // ignored because the pass over info/ below meets the leftover again and reports a failure.
      if (info.get() >= 0) (void)unlinkat(info.get(), (n + std::string(kInfoSuffix)).c_str(), 0);
    }
  }
  Fd info(openat(trash_fd, "info", kDirOpen));
  if (info.get() < 0 && errno != ENOENT) return Fail(sysError("open", info_path, errno).message);
  if (info.get() >= 0) {
    auto names = listNames(info.get(), info_path);
    if (!names) return Fail(names.error().message);
    for (const auto& n : *names) {
      // What is left: .trashinfo files whose item is gone.
      if (n.ends_with(kInfoSuffix) && kept(keep, n.substr(0, n.size() - kInfoSuffix.size()))) {
        continue;
      }
      if (auto r = removeAt(info.get(), n, child(info_path, n)); !r) return Fail(r.error().message);
    }
  }
  if (unlinkat(trash_fd, "directorysizes", 0) != 0 && errno != ENOENT) {
    return Fail(sysError("remove", util::JoinPath(path, "directorysizes"), errno).message);
  }
  return {};
}

}  // namespace tarvolk::clean
