#include "clean/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "clean/copy.h"
#include "clean/remove.h"
#include "clean/removed_paths.h"
#include "clean/rules.h"
#include "platform/desktop.h"
#include "platform/places.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk::clean {

std::string_view ModeName(Mode mode) { return mode == kShred ? "shred" : "quarantine"; }

void to_json(nlohmann::ordered_json& j, const Summary& s) {
  j = nlohmann::ordered_json::object();
  j["mode"] = std::string(ModeName(s.Mode));
  j["applied"] = s.Applied;
  j["removed"] = s.Removed;
  j["skipped"] = s.Skipped;
  j["failed"] = s.Failed;
  j["freed"] = s.Freed;
  if (!s.QuarantineDir.empty()) j["quarantine_dir"] = s.QuarantineDir;
  if (!s.Run.empty()) j["run"] = s.Run;
  if (!s.Errors.empty()) j["errors"] = s.Errors;
}

std::string QuarantineName(time_t start) {
  struct tm tm {};
  localtime_r(&start, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "tarvolk-%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::string quarantineDir(time_t start) {
  return util::JoinPath(platform::TrashDir(), QuarantineName(start));
}

namespace {

// The total size of the entries `names` of the folder `dir`.
int64_t sizeOf(const std::string& dir, const std::vector<std::string>& names) {
  int64_t sum = 0;
  for (const auto& n : names) sum = util::AddSat(sum, util::DirSize(util::JoinPath(dir, n)).bytes);
  return sum;
}

}  // namespace

std::vector<std::string> quarantineFolders(const std::string& trash) {
  std::vector<std::string> out;
  auto names = util::ListDir(trash);
  if (!names) return out;
  for (const auto& name : *names) {
    if (name.size() < 23 || !name.starts_with("tarvolk-") || name[16] != '-') continue;
    bool stamp = true;
    for (size_t i = 8; i < 23; i++) {
      if (i != 16 && (name[i] < '0' || name[i] > '9')) stamp = false;
    }
    const std::string path = util::JoinPath(trash, name);
    struct stat st;
    if (stamp && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
  }
  return out;
}

int countQuarantineFolders(const std::string& trash) {
  Fd dir(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int n = 0;
  for (const auto& path : quarantineFolders(trash)) {
    if (!(dir.get() >= 0 && quarantineInUse(dir.get(), util::BaseName(path)))) n++;
  }
  return n;
}

int64_t busyQuarantineBytes(const std::string& trash) {
  auto names = util::ListDir(trash);
  Fd dir(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!names || dir.get() < 0) return 0;
  std::erase_if(*names, [&](const std::string& n) {
    return !n.starts_with("tarvolk-") || !quarantineInUse(dir.get(), n);
  });
  return sizeOf(trash, *names);
}

std::string sanitize(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/' || c == '\0') c = '_';
  }
  return out;
}

namespace {

// The longest file name the file systems take, in bytes.
constexpr size_t kNameMax = 255;

// `s` cut to at most `n` bytes without splitting a UTF-8 character.
std::string cutBytes(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

}  // namespace

std::string nextCandidate(const std::string& candidate, int n, size_t max) {
  std::string ext = util::Ext(candidate);
  size_t slash = candidate.rfind('/');
  std::string dir = slash == std::string::npos ? "" : candidate.substr(0, slash + 1);
  std::string stem = candidate.substr(dir.size(), candidate.size() - dir.size() - ext.size());
  std::string counter = "-" + std::to_string(n);
  if (stem.size() + counter.size() + ext.size() > max) {
    if (counter.size() + ext.size() >= max) {
      stem += ext;  // no room for a stem: the extension is cut as part of it
      ext.clear();
    }
    stem = cutBytes(stem, max - counter.size() - ext.size());
  }
  return dir + stem + counter + ext;
}

bool isWithin(const std::string& parent, const std::string& child) {
  std::string p = util::CleanPath(parent), c = util::CleanPath(child);
  if (p.empty() || c.empty() || (p[0] == '/') != (c[0] == '/')) return false;
  if (p == c) return true;
  if (p == "/") return true;  // both absolute here
  if (p == ".") return !c.starts_with("..");
  return util::UnderRoot(c, p);
}

bool isPermissionError(const std::string& message) {
  return util::AsciiLower(message).find("permission denied") != std::string::npos;
}

Result<int> QuarantineFolder::Open() {
  if (fd_.get() >= 0) return fd_.get();
  if (planned_.empty()) return Fail("quarantine dir not created");
  if (auto r = util::MakeDirs(util::DirName(planned_), 0700); !r) {
    return std::unexpected(r.error());
  }
  std::string name = planned_;
  // A few rounds at most: a name is passed over only when something that
  // is not a folder holds it, and a folder deleted under us is made again.
  for (int n = 1, rounds = 0; rounds < 1000; rounds++) {
    if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(sysError("mkdir", name, errno).message);
    }
    Fd fd(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      int e = errno;
      if (e == ENOENT) continue;  // deleted meanwhile: make it again
      if (e != ELOOP && e != ENOTDIR) return Fail(sysError("open", name, e).message);
      name = planned_ + "-" + std::to_string(n++);  // a file or link squats the name
      continue;
    }
    if (!holdQuarantine(fd.get())) continue;  // emptied away before the lock was had
    path_ = name;
    fd_ = std::move(fd);
    return fd_.get();
  }
  return Fail("no free quarantine folder name: " + planned_);
}

Result<JournalWriter*> QuarantineFolder::Journal() {
  auto fd = Open();
  if (!fd) return std::unexpected(fd.error());
  if (auto r = journal_.Open(path_, *fd); !r) return std::unexpected(r.error());
  journaled_ = true;
  return &journal_;
}

void QuarantineFolder::RemoveIfUnused() {
  if (fd_.get() < 0) {
    // Never opened by this run: another run of the same second may use it.
    Fd fd(open(Path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return;
    fd_ = std::move(fd);
  }
  if (!lockQuarantineAlone(fd_.get())) return;
  struct stat st;
  if (lstat(Path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    struct stat mine;
    if (fstat(fd_.get(), &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino) {
      // Only when empty; the journal's entries then lead nowhere.
      if (rmdir(Path().c_str()) == 0 && journaled_) {
        journal_.Close();
        dropJournalIfGone(util::BaseName(Path()));
      }
    }
  }
  fd_ = Fd();
}

namespace {

// Moves the entry `name` of the open folder `from_dir` into the folder
// `qfd` (shown as `qdir`) under the first free candidate, never replacing
// an entry.
Result<std::string> fileInto(int from_dir, const std::string& name, int qfd,
                             const std::string& qdir) {
  std::string candidate = qdir + "/" + sanitize(name);
  for (int n = 1; n <= 100000; n++) {
    int e = renameNoReplace(from_dir, name, qfd, util::BaseName(candidate));
    if (e == 0) return candidate;
    if (e != EEXIST) return Fail(sysError("rename", candidate, e).message);
    candidate = nextCandidate(candidate, n);
  }
  return Fail("no free name for " + name + " in " + qdir);
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

namespace {

// Whether the entry of `a` is still the file `found` (no expectation: yes).
// Asked of the open folder the removal acts in, so a folder swapped after
// the question cannot send the removal elsewhere.
bool stillFound(const Anchor& a, const util::FileId* found) {
  if (found == nullptr) return true;
  struct stat st;
  return fstatat(a.parent.get(), a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         util::FileIdOf(st) == *found;
}

Result<void> changedError(const std::string& path, bool* changed) {
  if (changed != nullptr) *changed = true;
  return Fail(kChangedSinceFound + path);
}

}  // namespace

Result<std::string> finderQuarantine(const std::string& bundle, QuarantineFolder& folder) {
  struct stat before;
  if (lstat(bundle.c_str(), &before) != 0) {
    return Fail(sysError("lstat", bundle, errno).message);
  }
  auto run = platform::RunAppleScript("tell application \"Finder\" to delete POSIX file " +
                                      util::Quote(bundle));
  if (!run.ok()) return Fail(run.error);
  const std::string trash = platform::TrashDir();
  const std::string expected = trash + "/" + util::BaseName(bundle);
  struct stat now;
  if (lstat(bundle.c_str(), &now) == 0 && sameEntry(now, before)) {
    // Still where it was: the Finder moved nothing.
    return Fail("finder delete succeeded but bundle not found in Trash: " + expected);
  }
  // The Finder may put the bundle into another volume's Trash or rename it
  // on a clash: the path it reports, or the entry that is the same file.
  std::string reported = util::Trim(run.output);
  std::string found;
  if (reported.starts_with("/") && lstat(reported.c_str(), &now) == 0 &&
      reported != util::CleanPath(bundle)) {
    found = util::CleanPath(reported);
  }
  Fd tfd(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string found_name;
  if (found.empty() && tfd.get() >= 0) {
    auto names = util::ListDir(trash);
    if (names) {
      for (const auto& n : *names) {
        if (fstatat(tfd.get(), n.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameEntry(now, before)) {
          found_name = n;
          found = trash + "/" + n;
          break;
        }
      }
    }
  }
  if (found.empty()) {
    return Fail("finder delete succeeded but bundle not found in Trash: " + expected);
  }
  if (found_name.empty()) return found;  // reported elsewhere: it stays there
  auto qfd = folder.Open();
  if (!qfd) return found;
  auto filed = fileInto(tfd.get(), found_name, *qfd, folder.Path());
  return filed ? *filed : found;
}

namespace {

void (*after_move_hook)() = nullptr;

// The modes of the folders from `root` down to the parent of `path` (open
// as `parent_fd`), for a restore that must make them again; 0 where a
// folder could not be read.
std::vector<uint32_t> wayModes(const std::string& path, const std::string& root, int parent_fd) {
  std::vector<uint32_t> modes;
  if (path == root) return modes;
  const std::string parent = util::DirName(path);
  struct stat st;
  for (size_t at = root.size(); at < parent.size(); at = parent.find('/', at + 1)) {
    const std::string dir = parent.substr(0, at);
    modes.push_back(lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0);
  }
  modes.push_back(fstat(parent_fd, &st) == 0 ? st.st_mode & 07777 : 0);
  return modes;
}

// Tells the journal where a bundle the Finder took has ended up.
void noteFinderResult(JournalWriter& journal, int seq, const std::string& at,
                      const std::string& qdir) {
  struct stat st;
  if (util::DirName(at) == qdir && lstat(at.c_str(), &st) == 0) {
    (void)journal.Moved(seq, util::BaseName(at), entryIdAt(AT_FDCWD, at.c_str(), st));
  } else {
    (void)journal.Outside(seq, at);
  }
}

// The open folder of the item at `path` to be moved, while the item is
// still the file `found` (else kChangedSinceFound, and `*changed` is set).
Result<Anchor> openToMove(const std::string& path, const std::string& root,
                          const util::FileId* found, bool* changed) {
  auto src = openParent(path, root);
  if (!src && found != nullptr) return std::unexpected(changedError(path, changed).error());
  if (!src) {
    if (src.error().code == ENOENT) return Fail(sysError("lstat", path, ENOENT).message);
    return Fail(src.error().message);
  }
  if (!stillFound(*src, found)) return std::unexpected(changedError(path, changed).error());
  return std::move(*src);
}

}  // namespace

void setAfterMoveHook(void (*hook)()) { after_move_hook = hook; }

Result<std::string> quarantine(const std::string& path, const std::string& root,
                               QuarantineFolder& folder, const ItemNote& note,
                               const util::FileId* found, bool* changed) {
  if (folder.Path().empty()) return Fail("quarantine dir not created");
  std::string candidate = folder.Path() + "/" + sanitize(util::BaseName(path));
  if (isWithin(path, candidate)) {
    return Fail("destination " + candidate + " is inside source " + path);
  }
  auto src = openToMove(path, root, found, changed);
  if (!src) return std::unexpected(src.error());
  auto qfd = folder.Open();
  if (!qfd) return std::unexpected(qfd.error());
  candidate = folder.Path() + "/" + sanitize(util::BaseName(path));
  if (util::BaseName(candidate).size() > kNameMax) {
    return Fail(sysError("rename", candidate, ENAMETOOLONG).message);
  }
  struct stat item;
  if (fstatat(src->parent.get(), src->name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(sysError("lstat", path, errno).message);
  }
  auto journal = folder.Journal();
  if (!journal) return Fail("quarantine journal: " + journal.error().message);
  JournalWriter& j = **journal;
  ItemNote n = note;
  if (n.path.empty()) n.path = path;
  const std::vector<uint32_t> modes = wayModes(path, root, src->parent.get());
  DirId guard = dirId(*qfd);
  const EntryId item_id = entryIdAt(src->parent.get(), src->name.c_str(), item);
  int seq = 0;
  for (int k = 1; k <= 100000; k++) {
    std::string name = util::BaseName(candidate);
    struct stat st;
    if (fstatat(*qfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      candidate = nextCandidate(candidate, k);
      continue;
    }
    if (errno != ENOENT) return Fail(sysError("lstat", candidate, errno).message);
    // The record first: a crash after the move must not leave the item
    // without one. A later name amends it.
    if (seq == 0) {
      auto r = j.Moving(n, path, root, modes, item_id, name);
      if (!r) return Fail("quarantine journal: " + r.error().message);
      seq = *r;
    } else if (auto r = j.Moved(seq, name, item_id); !r) {
      return Fail("quarantine journal: " + r.error().message);
    }
    CopyOutcome out;
    auto moved = move(*src, *qfd, name, candidate, guard, &out);
    if (moved) {
      if (after_move_hook) after_move_hook();
      // A copy across volumes is another entry: the journal learns its identity.
      if (out.created && fstatat(*qfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        (void)j.Moved(seq, name, entryIdAt(*qfd, name.c_str(), st));
      }
      return candidate;
    }
    if (moved.error().code == EEXIST && !out.created) {
      candidate = nextCandidate(candidate, k);  // another run took the name meanwhile
      continue;
    }
    std::string message = moved.error().message;
    if (out.source_removed > 0) {
      // The copy is whole and part of the source is gone: keep it.
      folder.kept_copy = true;
      (void)j.Partial(seq);
      return Fail(message + "; copy kept at " + candidate);
    }
    (void)j.Failed(seq);
    if (isPermissionError(message) && util::EndsWith(path, ".app") && found == nullptr) {
      // Only when the way to the bundle still holds no link.
      if (openParent(path, root)) {
        if (auto f = finderQuarantine(path, folder)) {
          noteFinderResult(j, seq, *f, folder.Path());
          return f;
        }
      }
    }
    return Fail(message);
  }
  if (seq != 0) (void)j.Failed(seq);
  return Fail("no free name for " + path + " in " + folder.Path());
}

Result<TrashBin*> TrashRun::BinFor(const std::string& path, dev_t dev) {
  std::string top;
  std::string dir = TrashDirFor(path, dev, home_trash_, &top);
  if (auto it = bins_.find(dir); it != bins_.end()) return &it->second;
  auto bin = OpenTrashBin(dir, top);
  if (!bin && !top.empty()) {
    // A volume whose Trash cannot be made: the home Trash takes the item
    // (by copy), as the desktop does.
    dir = home_trash_;
    if (auto it = bins_.find(dir); it != bins_.end()) return &it->second;
    bin = OpenTrashBin(dir, "");
  }
  if (!bin) return std::unexpected(bin.error());
  (void)holdQuarantine(bin->files.get());
  return &bins_.emplace(dir, std::move(*bin)).first->second;
}

Result<JournalWriter*> TrashRun::Journal() {
  if (auto r = journal_.OpenRun(name_); !r) return std::unexpected(r.error());
  return &journal_;
}

std::vector<const TrashBin*> TrashRun::Bins() const {
  std::vector<const TrashBin*> out;
  for (const auto& [dir, bin] : bins_) out.push_back(&bin);
  return out;
}

void TrashRun::Filed(TrashBin& bin, const std::string& name) {
  bin.filed.push_back(name);
  if (first_.empty()) first_ = bin.dir;
}

void TrashRun::Finish() {
  const bool opened = journal_.IsOpen();
  journal_.Close();
  if (opened && first_.empty()) dropJournalIfGone(name_);
}

namespace {

// The longest name of an item in a Trash's files/: its .trashinfo adds 10 bytes.
constexpr size_t kFiledNameMax = kNameMax - 10;

// Makes info/NAME.trashinfo in `info_fd` with O_EXCL and writes `text`
// into it: the error code EEXIST when the name is taken.
OpResult<void> claimTrashName(int info_fd, const std::string& name, const std::string& text,
                              const std::string& shown) {
  const std::string file = name + ".trashinfo";
  Fd fd(openat(info_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(sysError("create", shown, errno));
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      (void)unlinkat(info_fd, file.c_str(), 0);
      return std::unexpected(sysError("write", shown, e));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

void dropTrashInfo(const TrashBin& bin, const std::string& name) {
  (void)unlinkat(bin.info.get(), (name + ".trashinfo").c_str(), 0);
}

}  // namespace

Result<std::string> trashItem(const std::string& path, const std::string& root, TrashRun& run,
                              const ItemNote& note, const util::FileId* found, bool* changed) {
  auto src = openToMove(path, root, found, changed);
  if (!src) return std::unexpected(src.error());
  struct stat item;
  if (fstatat(src->parent.get(), src->name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(sysError("lstat", path, errno).message);
  }
  auto bin_or = run.BinFor(path, item.st_dev);
  if (!bin_or) return std::unexpected(bin_or.error());
  TrashBin& bin = **bin_or;
  if (isWithin(path, bin.dir)) return Fail("destination " + bin.dir + " is inside source " + path);
  auto journal = run.Journal();
  if (!journal) return Fail("quarantine journal: " + journal.error().message);
  JournalWriter& j = **journal;
  ItemNote n = note;
  if (n.path.empty()) n.path = path;
  const std::vector<uint32_t> modes = wayModes(path, root, src->parent.get());
  const EntryId item_id = entryIdAt(src->parent.get(), src->name.c_str(), item);
  const EntryId files_id{static_cast<uint64_t>(bin.files_id.dev),
                         static_cast<uint64_t>(bin.files_id.ino), "dir"};
  // A volume Trash names its items relative to the volume's top folder, so
  // they are found again wherever the volume is mounted next.
  std::string original = path;
  if (!bin.top.empty())
    original = bin.top == "/" ? path.substr(1) : path.substr(bin.top.size() + 1);
  const std::string info = TrashInfoText(original, time(nullptr));
  const std::string files_dir = util::JoinPath(bin.dir, "files");
  const std::string base = sanitize(util::BaseName(path));
  std::string name = base;
  int tries = 0;
  auto advance = [&] { name = nextCandidate(base, ++tries, kFiledNameMax); };
  if (name.size() > kFiledNameMax) advance();
  int seq = 0;
  while (tries <= 100000) {
    const std::string shown = util::JoinPath(bin.dir, "info", name + ".trashinfo");
    if (auto c = claimTrashName(bin.info.get(), name, info, shown); !c) {
      if (c.error().code != EEXIST) return Fail(c.error().message);
      advance();
      continue;
    }
    struct stat st;
    if (fstatat(bin.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      dropTrashInfo(bin, name);  // an item without its .trashinfo holds the name
      advance();
      continue;
    }
    // The record before the move, as for a quarantine folder.
    if (seq == 0) {
      auto r = j.Moving(n, path, root, modes, item_id, name, bin.dir, files_id);
      if (!r) {
        dropTrashInfo(bin, name);
        return Fail("quarantine journal: " + r.error().message);
      }
      seq = *r;
    } else if (auto r = j.Moved(seq, name, item_id); !r) {
      dropTrashInfo(bin, name);
      return Fail("quarantine journal: " + r.error().message);
    }
    const std::string to = util::JoinPath(files_dir, name);
    CopyOutcome out;
    auto moved = move(*src, bin.files.get(), name, to, bin.files_id, &out);
    if (moved) {
      if (after_move_hook) after_move_hook();
      if (out.created && fstatat(bin.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        (void)j.Moved(seq, name, entryIdAt(bin.files.get(), name.c_str(), st));
      }
      run.Filed(bin, name);
      return to;
    }
    if (moved.error().code == EEXIST && !out.created) {
      dropTrashInfo(bin, name);  // taken meanwhile
      advance();
      continue;
    }
    if (out.source_removed > 0) {
      // The copy is whole and part of the source is gone: it stays, shown by the desktop.
      (void)j.Partial(seq);
      run.Filed(bin, name);
      return Fail(moved.error().message + "; copy kept at " + to);
    }
    dropTrashInfo(bin, name);
    (void)j.Failed(seq);
    return Fail(moved.error().message);
  }
  if (seq != 0) (void)j.Failed(seq);
  return Fail("no free name for " + path + " in " + files_dir);
}

namespace {

enum class Action { kEmptyTrash, kShred, kQuarantine };

// The checks on disk that come after the lexical rules, shared by the dry
// run and the real run so both count alike: no folder on the way below the
// root may be a link, (emptying) the Trash itself may not be one, and an
// item bound to what was found must still be that file.
Result<void> judgeOnDisk(const std::string& clean, const std::string& root, Action action,
                         const std::string& qdir, const util::FileId* found, bool* changed) {
  auto a = openParent(clean, root);
  if (!a) {
    if (found != nullptr) return changedError(clean, changed);  // not where it was found
    if (a.error().code == ENOENT) return {};                    // missing: the action decides
    return Fail(a.error().message);
  }
  if (!stillFound(*a, found)) return changedError(clean, changed);
  if (action != Action::kEmptyTrash && isTrashRoot(util::DirName(clean)) &&
      quarantineInUse(a->parent.get(), a->name)) {
    return Fail("quarantine folder in use by another run: " + clean);
  }
  if (action == Action::kEmptyTrash) {
    struct stat st;
    if (fstatat(a->parent.get(), a->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Fail("folder is a symbolic link: " + clean);
    }
  }
  if (action == Action::kQuarantine && !qdir.empty()) {
    std::string candidate = qdir + "/" + sanitize(util::BaseName(clean));
    if (isWithin(clean, candidate)) {
      return Fail("destination " + candidate + " is inside source " + clean);
    }
  }
  return {};
}

// Adds to `left` the bytes of the quarantine folders left alone because a
// run is still filling them. A freedesktop.org Trash (`trash_run` given)
// is emptied as such, leaving that run's own items.
Result<void> emptyTrash(const std::string& clean, const std::string& root,
                        const std::vector<std::string>& keep, int64_t& left,
                        const TrashRun* trash_run) {
  auto a = openParent(clean, root);
  if (!a) return Fail(a.error().message);
  auto dir = openDirAt(*a);
  if (!dir) return Fail(dir.error().message);
  if (trash_run != nullptr) return EmptyTrashBin(dir->get(), clean, trash_run->Bins());
  std::vector<std::string> busy;
  auto r = emptyDir(dir->get(), clean, keep, &busy);
  left = util::AddSat(left, sizeOf(clean, busy));
  if (!r) return Fail(r.error().message);
  return {};
}

Result<void> shred(const std::string& clean, const std::string& root, const util::FileId* found,
                   bool* changed) {
  auto a = openParent(clean, root);
  if (!a) {
    if (found != nullptr) return changedError(clean, changed);  // not where it was found
    if (a.error().code == ENOENT) return {};                    // nothing left to delete
    return Fail(a.error().message);
  }
  if (!stillFound(*a, found)) return changedError(clean, changed);
  if (auto r = removeAt(a->parent.get(), a->name, clean); !r) return Fail(r.error().message);
  return {};
}

// The real places of one run: the home folder and every admitting root are
// resolved once, so what is judged is what the removal reaches.
class Places {
 public:
  explicit Places(const model::ProtectedTables& tables) : roots(tables), prot(roots.protection()) {}

  // The real place of `clean`, admitted by `root`, and the root to act
  // from. Below the root, the root is followed and nothing after it; the
  // root itself is an entry of its parent (a link there is the item).
  std::pair<std::string, std::string> of(const std::string& clean, const std::string& root) {
    if (clean == root) {
      std::string real = util::JoinPath(resolve(util::DirName(root)), util::BaseName(root));
      return {real, real};
    }
    const std::string& real_root = resolve(root);
    return {util::JoinPath(real_root, std::string_view(clean).substr(root.size())), real_root};
  }

  RootJudge roots;
  const model::Protection& prot;

 private:
  const std::string& resolve(const std::string& path) { return roots.realPlace(path); }
};

// What judging one item decided: refused (a failure with its message), held
// back by the safety net, already removed with an earlier item, or to be
// acted on at its real place.
struct Verdict {
  enum class Kind { kFail, kSkip, kChanged, kCovered, kAct };
  Kind kind = Kind::kAct;
  std::string message;                  // kFail, kChanged: the message for Errors
  std::string clean;                    // the item's clean path (from kCovered on)
  std::string real;                     // kAct: its real place,
  std::string act_root;                 // the root to act from,
  Action action = Action::kQuarantine;  // and what to do there
  int64_t left = 0;                     // bytes an emptying leaves in place (busy runs)
};

Verdict refused(std::string message) {
  Verdict v;
  v.kind = Verdict::Kind::kFail;
  v.message = std::move(message);
  return v;
}

Verdict heldBack() {
  Verdict v;
  v.kind = Verdict::Kind::kSkip;
  return v;
}

// No longer the file that was found: kept, and said why.
Verdict changedSinceFound(const std::string& path) {
  Verdict v;
  v.kind = Verdict::Kind::kChanged;
  v.message = kChangedSinceFound + path;
  return v;
}

// One run: its roots and real places, its quarantine folder, what it has
// removed so far and its summary.
class CleanRun {
 public:
  CleanRun(const Mode& mode, bool apply, const std::vector<std::string>& extra_roots,
           const model::ProtectedTables& tables)
      : places_(tables),
        quarantine_mode_(mode == kQuarantine),
        xdg_(platform::LayoutOs() == platform::Os::kLinux),
        planned_(!quarantine_mode_ ? ""
                 : xdg_            ? util::JoinPath(platform::TrashDir(), "files")
                                   : quarantineDir(time(nullptr))),
        folder_(quarantine_mode_ && apply && !xdg_ ? planned_ : ""),
        trash_run_(QuarantineName(time(nullptr)), platform::TrashDir()),
        mode_(mode) {
    roots_ = Roots();
    roots_.insert(roots_.end(), extra_roots.begin(), extra_roots.end());
    s_.Mode = mode;
    s_.Applied = apply;
  }

  // The rules, then the checks on disk that the dry run shares; nothing is
  // changed.
  // `found`: the identity the item must still have (bound cleans), or null.
  Verdict judge(const model::Item& item, const util::FileId* found) {
    if (auto ok = Validate(item.Path, roots_); !ok) return refused(ok.error().message);
    Verdict v;
    v.clean = util::CleanPath(item.Path);
    if (blocksSystemSafety(v.clean, item.Category)) return heldBack();
    if (removed_.Covers(v.clean)) {
      v.kind = Verdict::Kind::kCovered;
      return v;
    }
    std::tie(v.real, v.act_root) = places_.of(v.clean, *admittingRoot(v.clean, roots_));
    // The Trash is emptied in place, never deleted or moved as a whole.
    const bool empties = isTrashRoot(v.clean) && item.Category == "trash";
    const auto& prot = places_.prot;
    const bool trash = model::IsTrashIn(prot, v.clean) || model::IsTrashIn(prot, v.real);
    if (model::IsProtectedIn(prot, v.clean) || model::IsProtectedIn(prot, v.real) ||
        (trash && !empties)) {
      return refused("protected path: " + item.Path);
    }
    if (blocksWith(prot, v.clean, item.Category) || blocksWith(prot, v.real, item.Category)) {
      return heldBack();
    }
    // A root whose real place is protected admits nothing, whatever lies below it.
    if (places_.roots.refuses(v.clean, roots_)) return refused("protected path: " + item.Path);
    if (empties) {
      v.action = Action::kEmptyTrash;
    } else if (mode_ == kShred) {
      v.action = Action::kShred;
    }
    bool changed = false;
    if (auto ok = judgeOnDisk(v.real, v.act_root, v.action, planned_, found, &changed); !ok) {
      if (changed) return changedSinceFound(item.Path);
      return refused(item.Path + ": " + ok.error().message);
    }
    // What an emptying would leave: the folders other runs are still filling.
    if (v.action == Action::kEmptyTrash) v.left = busyQuarantineBytes(v.real);
    return v;
  }

  // Removes an item judged kAct; a failure turns the verdict into one.
  void act(const model::Item& item, Verdict& v, const util::FileId* found) {
    Result<void> done;
    bool changed = false;
    switch (v.action) {
      case Action::kEmptyTrash:
        // This run's own quarantine folder stays: what it holds was just
        // promised to be recoverable. Another run's stays too, and what
        // stays is not freed.
        v.left = 0;
        done = emptyTrash(v.real, v.act_root,
                          quarantine_mode_ && !xdg_ ? std::vector{util::BaseName(folder_.Path())}
                                                    : std::vector<std::string>{},
                          v.left, xdg_ ? &trash_run_ : nullptr);
        break;
      case Action::kShred: done = shred(v.real, v.act_root, found, &changed); break;
      case Action::kQuarantine:
        if (auto q =
                xdg_ ? trashItem(v.real, v.act_root, trash_run_,
                                 ItemNote{v.clean, item.Size, item.Category}, found, &changed)
                     : quarantine(v.real, v.act_root, folder_,
                                  ItemNote{v.clean, item.Size, item.Category}, found, &changed)) {
          s_.quarantined++;
        } else {
          done = std::unexpected(q.error());
        }
        break;
    }
    if (!done) {
      v = changed ? changedSinceFound(item.Path) : refused(item.Path + ": " + done.error().message);
    }
  }

  void count(const model::Item& item, const Verdict& v) {
    switch (v.kind) {
      case Verdict::Kind::kFail:
        s_.Failed++;
        s_.Errors.push_back(v.message);
        return;
      case Verdict::Kind::kSkip: s_.Skipped++; return;
      case Verdict::Kind::kChanged:
        s_.Skipped++;
        s_.Errors.push_back(v.message);
        return;
      case Verdict::Kind::kCovered:
        s_.Removed++;  // removed with an earlier item; its bytes are counted there
        return;
      case Verdict::Kind::kAct: break;
    }
    s_.Removed++;
    // An item holding earlier removed ones adds only the rest of its size.
    const int64_t inside = util::AddSat(removed_.BytesBelow(v.clean), v.left);
    s_.Freed = util::AddSat(s_.Freed, item.Size > inside ? item.Size - inside : 0);
    removed_.Add(v.clean, item.Size);
  }

  Summary finish() {
    if (xdg_ && quarantine_mode_ && s_.Applied) {
      trash_run_.Finish();
      if (!trash_run_.FirstDir().empty()) {
        s_.QuarantineDir = trash_run_.FirstDir();
        s_.Run = trash_run_.RunName();
      }
    } else if (quarantine_mode_ && s_.Applied) {
      folder_.CloseJournal();
      if (s_.quarantined > 0 || folder_.kept_copy) {
        s_.QuarantineDir = folder_.Path();
        s_.Run = folder_.RunName();
      } else {
        folder_.RemoveIfUnused();
      }
    }
    return std::move(s_);
  }

 private:
  std::vector<std::string> roots_;
  Places places_;
  const bool quarantine_mode_;
  const bool xdg_;             // items go into the freedesktop.org Trash of their volume
  const std::string planned_;  // the quarantine folder's name, fixed at the start
  QuarantineFolder folder_;
  TrashRun trash_run_;
  const Mode mode_;
  RemovedPaths removed_;
  Summary s_;
};

}  // namespace

Summary Clean(const std::vector<model::Item>& items, Mode mode, bool apply,
              const std::vector<std::string>& extra_roots) {
  return cleanWith(items, mode, apply, extra_roots, platform::CurrentPlacesWithVolumes().tables);
}

Summary CleanFound(const std::vector<model::Item>& items, const std::vector<util::FileId>& found,
                   Mode mode, bool apply, const std::vector<std::string>& extra_roots) {
  return cleanWith(items, mode, apply, extra_roots, platform::CurrentPlacesWithVolumes().tables,
                   &found);
}

Summary cleanWith(const std::vector<model::Item>& items, Mode mode, bool apply,
                  const std::vector<std::string>& extra_roots, const model::ProtectedTables& tables,
                  const std::vector<util::FileId>* found) {
  CleanRun run(mode, apply, extra_roots, tables);
  for (size_t i = 0; i < items.size(); i++) {
    const model::Item& item = items[i];
    const util::FileId* expect = found != nullptr && i < found->size() ? &(*found)[i] : nullptr;
    // A bound clean without an identity for the item has nothing to bind it to.
    Verdict v = found != nullptr && expect == nullptr ? refused(kChangedSinceFound + item.Path)
                                                      : run.judge(item, expect);
    if (v.kind == Verdict::Kind::kAct && apply) run.act(item, v, expect);
    run.count(item, v);
  }
  return run.finish();
}

}  // namespace tarvolk::clean
