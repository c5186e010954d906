/*
 * Builds file identities from a stat result and carries them through text and back. FileIdText and
 * ParseFileId must agree on field order and separators, so a change to one needs the other.
 * BirthTime stands apart: it asks the file system itself, and its answer is not part of the
 * identity.
 */
#include "util/file_id.h"

#include <fcntl.h>

#include <charconv>

namespace tarvolk::util {

struct timespec StatMTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

int64_t BirthTime(int dirfd, const char* name) {
#ifdef __APPLE__
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<int64_t>(st.st_birthtimespec.tv_sec) * 1000000000 +
         st.st_birthtimespec.tv_nsec;
#elif defined(STATX_BTIME)
  struct statx sx;
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return 0;
  // statx can succeed without supplying a birth time; the returned mask tells whether stx_btime
  // was filled in.
  if ((sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
#else
  (void)dirfd;
  (void)name;
  return 0;
#endif
}

FileId FileIdOf(const struct stat& st) {
  const struct timespec m = StatMTime(st);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), static_cast<int64_t>(m.tv_sec),
          static_cast<int64_t>(m.tv_nsec)};
}

std::string FileIdText(const FileId& id) {
  // The nanoseconds are a plain count without padding, not a decimal fraction: second 7 plus 5 ns
  // gives "7.5", and parsing reads that 5 back as 5 ns.
  return std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.size) +
         ":" + std::to_string(id.mtime_sec) + "." + std::to_string(id.mtime_nsec);
}

namespace {

// One decimal number of `text` at `at`, followed by `end` (or the end of
// the text when `end` is 0); advances `at` past both.
template <class T>
bool number(std::string_view text, size_t& at, char end, T& out) {
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  if (first == last || *first == '+' || *first == ' ') return false;
  auto [p, ec] = std::from_chars(first, last, out);
  if (ec != std::errc() || p == first) return false;
  at = static_cast<size_t>(p - text.data());
  // The last field must use up the text, so "1:2:3:4.5x" is refused.
  if (end == 0) return at == text.size();
  if (at >= text.size() || text[at] != end) return false;
  at++;
  return true;
}

}  // namespace

std::optional<FileId> ParseFileId(std::string_view text) {
  FileId id;
  size_t at = 0;
  if (!number(text, at, ':', id.dev) || !number(text, at, ':', id.ino) ||
      !number(text, at, ':', id.size) || !number(text, at, '.', id.mtime_sec) ||
      !number(text, at, 0, id.mtime_nsec)) {
    return std::nullopt;
  }
  // The signed fields parse with a minus sign; only mtime_sec may keep it, for times before 1970.
  if (id.size < 0 || id.mtime_nsec < 0 || id.mtime_nsec > 999999999) return std::nullopt;
  return id;
}

}  // namespace tarvolk::util
