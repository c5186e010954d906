#include "clean/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "clean/attrs.h"
#include "clean/ledger.h"
#include "clean/tree.h"
#include "util/sys_error.h"

#if defined(__linux__) && !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvolk::clean {

int renameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
  // Through the system call: older C libraries lack the renameat2 wrapper.
  long r = syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE);
  return r == 0 ? 0 : errno;
#elif defined(__APPLE__)
  return renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
#else
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  return ENOSYS;
#endif
}

namespace {

std::unexpected<OpError> changed(const std::string& path) {
  return fail(EAGAIN, "changed while being moved: " + path);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

DirId idOf(const struct stat& st) { return DirId{st.st_dev, st.st_ino, true}; }

// Why this process could not delete the entry of status `st` from its
// folder of status `dir_st`, if it could not: a locked entry, or in a
// folder with the sticky bit an entry that neither it nor the folder
// belongs to. Whether the folder lets it delete at all is checked when the
// folder is entered.
OpResult<void> removable(const struct stat& st, const struct stat& dir_st,
                         const std::string& path) {
  if (lockedEntry(st)) return fail(EPERM, "cannot remove a locked entry: " + path);
  uid_t me = geteuid();
  if ((dir_st.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir_st.st_uid != me) {
    return fail("remove", path, EPERM);
  }
  return {};
}

// Copies the data of the regular file open as `in` (status `st`) into
// `out`. The copy is refused when the file changed while it was read.
OpResult<void> copyData(int in, int out, const struct stat& st, const std::string& src_path,
                        const std::string& to_path) {
  static constexpr size_t kBuf = 1 << 18;
  std::vector<char> buf(kBuf);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", src_path, errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("write", to_path, errno);
      }
      done += w;
    }
  }
  struct stat after;
  if (fstat(in, &after) != 0) return fail("stat", src_path, errno);
  struct timespec before_ts[2], after_ts[2];
  statTimes(st, before_ts);
  statTimes(after, after_ts);
  if (after.st_size != st.st_size || !sameTime(before_ts[1], after_ts[1]) ||
      !sameTime(changeTime(st), changeTime(after))) {
    return fail(EAGAIN, "changed while being copied: " + src_path);
  }
  return {};
}

// The target of the link `name` of `dir` (status `st`).
OpResult<std::string> linkTarget(int dir, const std::string& name, const struct stat& st,
                                 const std::string& path) {
  std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 64) + 1, '\0');
  for (;;) {
    ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return fail("readlink", path, errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Makes `to_name` in `to_dir` a copy of the entry `name` of `src_dir`
// (status `st`; a regular file, a link or a FIFO) with everything carryMeta
// carries. `made` is set once the new entry exists. Returns the status the
// copy was made from.
OpResult<struct stat> copyOne(int src_dir, const std::string& name, const std::string& sp,
                              const struct stat& st, int to_dir, const std::string& to_name,
                              const std::string& dp, bool* made) {
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK: an entry swapped for a pipe must not hang the open.
    Fd in(openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return fail("open", sp, errno);
    struct stat fst;
    if (fstat(in.get(), &fst) != 0) return fail("stat", sp, errno);
    if (!S_ISREG(fst.st_mode) || !sameFile(fst, st)) return changed(sp);
    Fd out(openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
    if (out.get() < 0) return fail("open", dp, errno);
    *made = true;
    if (auto r = copyData(in.get(), out.get(), fst, sp, dp); !r) return std::unexpected(r.error());
    auto meta = carryMeta(fst, Side{in.get(), false, src_dir, name, sp},
                          Side{out.get(), false, to_dir, to_name, dp});
    if (!meta) return std::unexpected(meta.error());
    if (close(out.release()) != 0) return fail("close", dp, errno);
    return fst;
  }
  if (!S_ISLNK(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    const char* what = S_ISSOCK(st.st_mode) ? "socket" : "device or special file";
    return fail(ENOTSUP, std::string("cannot carry a ") + what + ": " + sp);
  }
  auto from = holdEntry(src_dir, name, sp);
  if (!from) return std::unexpected(from.error());
  struct stat fst;
  if (fstat(from->fd.get(), &fst) != 0) return fail("stat", sp, errno);
  if (!sameFile(fst, st) || (fst.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) return changed(sp);
  Held to;
  if (S_ISLNK(fst.st_mode)) {
    auto target = linkTarget(src_dir, name, fst, sp);
    if (!target) return std::unexpected(target.error());
    if (symlinkat(target->c_str(), to_dir, to_name.c_str()) != 0) {
      return fail("symlink", dp, errno);
    }
    *made = true;
    auto held = holdEntry(to_dir, to_name, dp);
    if (!held) return std::unexpected(held.error());
    to = std::move(*held);
  } else {
    if (mkfifoat(to_dir, to_name.c_str(), 0600) != 0) return fail("mkfifo", dp, errno);
    *made = true;
    // Opened without blocking: the entry made a moment ago is a FIFO, and no
    // writer is waited for.
    to.fd = Fd(openat(to_dir, to_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (to.fd.get() < 0) return fail("open", dp, errno);
  }
  auto meta = carryMeta(fst, Side{from->fd.get(), from->by_path, src_dir, name, sp},
                        Side{to.fd.get(), to.by_path, to_dir, to_name, dp});
  if (!meta) return std::unexpected(meta.error());
  return fst;
}

// One copy in progress: its ledger, and the open top of the copy, below
// which the first copy of a file with several names is found again (empty
// when the item is a single entry, whose other names all lie outside it).
struct CopyRun {
  CopyLedger ledger;
  Fd dst_top;
  std::string dst_top_path;
};

// Gives the first copy of a file another name, `to_name` in `to_dir`, for
// another name (`sp`, status `st`) of the same unchanged source file.
OpResult<void> linkCopy(const CopyRun& run, const CopyLedger::FirstCopy& first,
                        const struct stat& st, const std::string& sp, int to_dir,
                        const std::string& to_name, bool* made) {
  if (!run.ledger.unchanged(st)) return changed(sp);
  Fd top(fcntl(run.dst_top.get(), F_DUPFD_CLOEXEC, 0));
  if (top.get() < 0) return fail("open", run.dst_top_path, errno);
  auto at = anchorBelow(std::move(top), run.dst_top_path, first.rel);
  if (!at) return std::unexpected(at.error());
  struct stat c;
  if (fstatat(at->parent.get(), at->name.c_str(), &c, AT_SYMLINK_NOFOLLOW) != 0 ||
      c.st_dev != first.dev || c.st_ino != first.ino) {
    return changed(at->path);
  }
  if (linkat(at->parent.get(), at->name.c_str(), to_dir, to_name.c_str(), 0) != 0) {
    int e = errno;
    return fail(e, "cannot carry the hard link " + sp + ": " + util::sysReason(e));
  }
  *made = true;
  return {};
}

// Copies the entry `name` of `src_dir` (status `st`, not a folder) to
// `to_name` of `to_dir` and notes it in the ledger. Another name of a file
// already copied becomes another name of that copy.
OpResult<void> copyEntry(CopyRun& run, int src_dir, const std::string& name, const std::string& sp,
                         const struct stat& st, int to_dir, const std::string& to_name,
                         const std::string& dp, bool* made) {
  const bool linked = st.st_nlink > 1 && run.dst_top.get() >= 0;
  if (linked) {
    if (const auto* first = run.ledger.firstCopy(st)) {
      return linkCopy(run, *first, st, sp, to_dir, to_name, made);
    }
  }
  auto copied = copyOne(src_dir, name, sp, st, to_dir, to_name, dp, made);
  if (!copied) return std::unexpected(copied.error());
  run.ledger.copied(*copied);
  if (linked) {
    struct stat c;
    if (fstatat(to_dir, to_name.c_str(), &c, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("lstat", dp, errno);
    }
    run.ledger.firstCopied(*copied, dp.substr(run.dst_top_path.size() + 1), c);
  }
  return {};
}

// Checks a source folder about to be copied (open as `fd`, status `st`):
// the destination must not lie inside it, and its entries must be
// deletable afterwards, so that an item whose source cannot go is not
// copied in vain. Notes it in the ledger and lists it.
OpResult<std::vector<std::string>> enterFolder(CopyRun& run, int fd, const struct stat& st,
                                               const std::string& path, const DirId& guard,
                                               const std::string& top_path) {
  if (sameDir(idOf(st), guard)) {
    return fail(EINVAL, "destination " + run.dst_top_path + " is inside source " + top_path);
  }
  if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return fail("remove", path, errno);
  run.ledger.copied(st);
  return listNames(fd, path);
}

// A folder of the copy walk: the source level, its copy, and the source
// folder's status when it was entered.
struct CopyLevel {
  Level src;
  DirId dst;
  size_t dst_len = 0;
  struct stat st {};
};

// Makes the new folder `to_name` of `to_dir` a copy of the open folder
// `top` (status `top_st`) and of everything below it, noting each entry in
// the ledger; changes nothing in the source. `made` is set once the new
// folder exists.
OpResult<void> copyTree(CopyRun& run, int top, const struct stat& top_st,
                        const std::string& top_path, int to_dir, const std::string& to_name,
                        const std::string& to_path, const DirId& guard, bool* made) {
  run.dst_top_path = to_path;
  auto names = enterFolder(run, top, top_st, top_path, guard, top_path);
  if (!names) return std::unexpected(names.error());
  if (mkdirat(to_dir, to_name.c_str(), 0700) != 0) return fail("mkdir", to_path, errno);
  *made = true;
  run.dst_top = Fd(openat(to_dir, to_name.c_str(), kDirOpen));
  if (run.dst_top.get() < 0) return fail("open", to_path, errno);

  std::string sp = top_path, dp = to_path;
  std::vector<CopyLevel> stack;
  stack.push_back(CopyLevel{Level{idOf(top_st), "", reversed(std::move(*names)), sp.size()},
                            dirId(run.dst_top.get()), dp.size(), top_st});
  Fd src_owned, dst_owned;
  int src = top, dst = run.dst_top.get();
  for (;;) {
    CopyLevel& lv = stack.back();
    if (!lv.src.pending.empty()) {
      std::string n = std::move(lv.src.pending.back());
      lv.src.pending.pop_back();
      sp.resize(lv.src.path_len);
      dp.resize(lv.dst_len);
      sp = child(sp, n);
      dp = child(dp, n);
      struct stat st;
      if (fstatat(src, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return changed(sp);
        return fail("lstat", sp, errno);
      }
      if (auto r = removable(st, lv.st, sp); !r) return r;
      if (!S_ISDIR(st.st_mode)) {
        bool entry_made = false;
        if (auto r = copyEntry(run, src, n, sp, st, dst, n, dp, &entry_made); !r) return r;
        continue;
      }
      Fd sub(openat(src, n.c_str(), kDirOpen));
      if (sub.get() < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return changed(sp);
        return fail("open", sp, errno);
      }
      struct stat sub_st;
      if (fstat(sub.get(), &sub_st) != 0) return fail("stat", sp, errno);
      if (!sameFile(sub_st, st)) return changed(sp);
      auto sub_names = enterFolder(run, sub.get(), sub_st, sp, guard, top_path);
      if (!sub_names) return std::unexpected(sub_names.error());
      if (mkdirat(dst, n.c_str(), 0700) != 0) return fail("mkdir", dp, errno);
      Fd dsub(openat(dst, n.c_str(), kDirOpen));
      if (dsub.get() < 0) return fail("open", dp, errno);
      stack.push_back(CopyLevel{Level{idOf(sub_st), n, reversed(std::move(*sub_names)), sp.size()},
                                dirId(dsub.get()), dp.size(), sub_st});
      src_owned = std::move(sub);
      dst_owned = std::move(dsub);
      src = src_owned.get();
      dst = dst_owned.get();
      continue;
    }
    // The folder is done: its copy gets the source's metadata now that
    // nothing more is written into it.
    sp.resize(lv.src.path_len);
    dp.resize(lv.dst_len);
    const std::string& dst_name = stack.size() == 1 ? to_name : lv.src.name;
    if (auto r = carryMeta(lv.st, Side{src, false, -1, lv.src.name, sp},
                           Side{dst, false, -1, dst_name, dp});
        !r) {
      return r;
    }
    if (stack.size() == 1) return {};
    stack.pop_back();
    sp.resize(stack.back().src.path_len);
    dp.resize(stack.back().dst_len);
    if (stack.size() == 1) {
      src_owned = Fd();
      dst_owned = Fd();
      src = top;
      dst = run.dst_top.get();
    } else {
      auto sup = climb(src, stack.back().src.id, sp);
      if (!sup) return std::unexpected(sup.error());
      auto dup = climb(dst, stack.back().dst, dp);
      if (!dup) return std::unexpected(dup.error());
      src_owned = std::move(*sup);
      dst_owned = std::move(*dup);
      src = src_owned.get();
      dst = dst_owned.get();
    }
  }
}

// A check (Sweep::check) that the source entry is still what was copied.
OpResult<void> asCopied(const CopyLedger& ledger, const struct stat& now, const std::string& path) {
  if (!ledger.unchanged(now)) return changed(path);
  return {};
}

// The item is one entry, not a folder: copy it, then delete it if it is
// still what was copied.
OpResult<void> moveEntry(CopyRun& run, const Anchor& from, const struct stat& st, int to_dir,
                         const std::string& to_name, const std::string& to_path, CopyOutcome& out) {
  if (auto r = copyEntry(run, from.parent.get(), from.name, from.path, st, to_dir, to_name, to_path,
                         &out.created);
      !r) {
    return r;
  }
  struct stat now;
  if (fstatat(from.parent.get(), from.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("lstat", from.path, errno);
  }
  if (auto r = asCopied(run.ledger, now, from.path); !r) return r;
  return unlinkEntry(from.parent.get(), from.name, from.path, &out.source_removed);
}

// The item is a folder: copy all of it, check that nothing in the source
// changed meanwhile, and only then delete the source entry by entry, each
// checked once more against what was copied.
OpResult<void> moveTree(CopyRun& run, const Anchor& from, const struct stat& st, int to_dir,
                        const std::string& to_name, const std::string& to_path, const DirId& guard,
                        CopyOutcome& out) {
  Fd src(openat(from.parent.get(), from.name.c_str(), kDirOpen));
  if (src.get() < 0) return fail("open", from.path, errno);
  struct stat src_st;
  if (fstat(src.get(), &src_st) != 0) return fail("stat", from.path, errno);
  if (!sameFile(src_st, st)) return changed(from.path);
  if (auto r = copyTree(run, src.get(), src_st, from.path, to_dir, to_name, to_path, guard,
                        &out.created);
      !r) {
    return r;
  }
  auto same = [&](const struct stat& now, const std::string& path) {
    return asCopied(run.ledger, now, path);
  };
  if (auto r = sweepContents(src.get(), from.path,
                             Sweep{.remove = false, .own = false, .check = same}, nullptr);
      !r) {
    return r;
  }
  struct stat now;
  if (fstat(src.get(), &now) != 0) return fail("stat", from.path, errno);
  if (auto r = asCopied(run.ledger, now, from.path); !r) return r;

  auto deleting = [&](const struct stat& entry, const std::string& path) -> OpResult<void> {
    if (auto r = asCopied(run.ledger, entry, path); !r) return r;
    run.ledger.deleting(entry);
    return {};
  };
  if (auto r = sweepContents(src.get(), from.path,
                             Sweep{.remove = true, .own = false, .check = deleting},
                             &out.source_removed);
      !r) {
    return r;
  }
  // Delete the folder that was copied, not whatever may have taken its
  // name since; rmdir takes only an empty one.
  if (fstatat(from.parent.get(), from.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(now, src_st)) {
    return changed(from.path);
  }
  if (unlinkat(from.parent.get(), from.name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return changed(from.path);
    return fail("remove", from.path, errno);
  }
  out.source_removed++;
  return {};
}

}  // namespace

OpResult<void> copyThenRemove(const Anchor& from, int to_dir, const std::string& to_name,
                              const std::string& to_path, const DirId& guard,
                              CopyOutcome* outcome) {
  CopyOutcome local;
  CopyOutcome& out = outcome ? *outcome : local;
  struct stat st, parent_st;
  if (fstatat(from.parent.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("lstat", from.path, errno);
  }
  if (fstat(from.parent.get(), &parent_st) != 0) return fail("stat", from.path, errno);
  // A source we may not delete can never be moved: stop before copying it
  // in vain.
  if (faccessat(from.parent.get(), ".", W_OK, AT_EACCESS) != 0) {
    return fail("remove", from.path, errno);
  }
  if (auto r = removable(st, parent_st, from.path); !r) return r;
  CopyRun run;
  auto r = S_ISDIR(st.st_mode) ? moveTree(run, from, st, to_dir, to_name, to_path, guard, out)
                               : moveEntry(run, from, st, to_dir, to_name, to_path, out);
  run.dst_top = Fd();
  if (r || out.source_removed > 0 || !out.created) return r;
  // Nothing of the source is gone: the item stays whole where it was, and
  // the copy goes.
  if (auto d = discardCopy(to_dir, to_name, to_path); !d) {
    return fail(r.error().code,
                r.error().message + "; partial copy left at " + to_path + ": " + d.error().message);
  }
  return r;
}

OpResult<void> move(const Anchor& from, int to_dir, const std::string& to_name,
                    const std::string& to_path, const DirId& guard, CopyOutcome* outcome) {
  int e = renameNoReplace(from.parent.get(), from.name, to_dir, to_name);
  if (e == 0) return {};
  std::string rename_err = sysError("rename", from.path + " " + to_path, e).message;
  if (e == EEXIST) return fail(EEXIST, rename_err);  // the name was taken meanwhile
  CopyOutcome local;
  CopyOutcome& out = outcome ? *outcome : local;
  auto r = copyThenRemove(from, to_dir, to_name, to_path, guard, &out);
  if (r) return {};
  if (r.error().code == EEXIST && !out.created) return fail(EEXIST, r.error().message);
  return fail(r.error().code, "rename: " + rename_err + "; copy+remove: " + r.error().message);
}

}  // namespace tarvolk::clean
