#include "clean/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/places.h"
#include "util/file_id.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::clean {

using nlohmann::ordered_json;

namespace {
constexpr std::string_view kSuffix = ".jsonl";
}  // namespace

std::string JournalDir() { return util::JoinPath(platform::AppDataDir(), "journal"); }

std::string journalPath(const std::string& folder_name) {
  return util::JoinPath(JournalDir(), folder_name + std::string(kSuffix));
}

EntryId entryId(const struct stat& st) {
  const char* type = "device";
  if (S_ISREG(st.st_mode)) type = "file";
  if (S_ISDIR(st.st_mode)) type = "dir";
  if (S_ISLNK(st.st_mode)) type = "link";
  if (S_ISFIFO(st.st_mode)) type = "fifo";
  if (S_ISSOCK(st.st_mode)) type = "socket";
  return EntryId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), type};
}

EntryId entryIdAt(int dirfd, const char* name, const struct stat& st) {
  EntryId id = entryId(st);
  id.birth = util::BirthTime(dirfd, name);
  return id;
}

namespace {

// The quarantine folder a journal file name stands for.
std::string folderNameOf(const std::string& file_name) {
  return file_name.substr(0, file_name.size() - kSuffix.size());
}

// Holds an flock on an open file until it goes out of scope.
class FileLock {
 public:
  FileLock(int fd, int how) : fd_(fd) {
    while (flock(fd_, how) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { (void)flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Paths go in as text when they are valid UTF-8 and as hexadecimal under
// "KEY_hex" otherwise, so every byte of a name comes back.
void putPath(ordered_json& j, const std::string& key, const std::string& path) {
  if (util::ValidUtf8(path) == path) {
    j[key] = path;
  } else {
    j[key + "_hex"] = util::Hex(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string getPath(const nlohmann::json& j, const std::string& key) {
  if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
  auto it = j.find(key + "_hex");
  if (it == j.end() || !it->is_string()) return "";
  const std::string& hex = it->get_ref<const std::string&>();
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return "";
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

template <class Int>
Int getInt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return it->get<Int>();
}

std::string getString(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The whole contents of an open file; nullopt when it cannot be read.
std::optional<std::string> readAll(int fd) {
  std::string out;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The records of a journal's text that parse, in order; a line cut short
// by a crash does not.
std::vector<nlohmann::json> records(std::string_view text) {
  std::vector<nlohmann::json> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;  // unfinished: written when the process died
    auto j = nlohmann::json::parse(text.substr(0, nl), nullptr, /*allow_exceptions=*/false);
    if (j.is_object()) out.push_back(std::move(j));
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string quarantinePath(const std::string& folder_name) {
  return util::JoinPath(platform::TrashDir(), folder_name);
}

// The quarantine folder's identity, or nullopt when it is not a folder.
std::optional<EntryId> folderId(const std::string& folder_name) {
  struct stat st;
  if (lstat(quarantinePath(folder_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return entryId(st);
}

bool journalLive(const std::string& name);

// Deletes the journal `name` (a file name in JournalDir) under its lock;
// with `only_if_gone`, only while nothing it records is left (journalLive).
void dropJournal(const std::string& name, bool only_if_gone) {
  const std::string path = util::JoinPath(JournalDir(), name);
  Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return;
  // The items in a Trash are read before the lock, which the reading takes too.
  if (only_if_gone && journalLive(name)) return;
  FileLock lock(fd.get(), LOCK_EX);
  if (only_if_gone && folderId(folderNameOf(name))) return;
  struct stat locked, now;
  if (fstat(fd.get(), &locked) == 0 && lstat(path.c_str(), &now) == 0 &&
      locked.st_ino == now.st_ino && locked.st_dev == now.st_dev) {
    (void)unlink(path.c_str());
  }
}

// The journal file names, newest quarantine folder first.
std::vector<std::string> journalNames() {
  auto names = util::ListDir(JournalDir());
  if (!names) return {};
  std::vector<std::string> out;
  for (auto& n : *names) {
    if (n.size() > kSuffix.size() && n.ends_with(kSuffix)) {
      out.push_back(std::move(n));
    }
  }
  std::sort(out.rbegin(), out.rend());
  return out;
}

// Drops the journals of folders that are gone and all but the newest
// kMaxJournals; returns the names kept, newest first. The journal `own`
// (a run's, just begun, that has no item yet) is never judged gone.
std::vector<std::string> pruneJournals(const std::string& own = "") {
  std::vector<std::string> kept;
  for (const auto& n : journalNames()) {
    const bool over = kept.size() >= kMaxJournals;
    if (over || (n != own && !journalLive(n))) {
      dropJournal(n, /*only_if_gone=*/!over);
      continue;
    }
    kept.push_back(n);
  }
  return kept;
}

EntryState stateOf(const std::string& s) {
  if (s == "moved") return EntryState::kMoved;
  if (s == "failed") return EntryState::kFailed;
  if (s == "partial") return EntryState::kPartial;
  if (s == "outside") return EntryState::kOutside;
  if (s == "restored") return EntryState::kRestored;
  return EntryState::kMoving;
}

// Applies one record to the entries of its folder, keyed by (run, seq).
void applyRecord(const nlohmann::json& r, std::map<std::pair<int, int>, JournalEntry>& entries) {
  const int run = getInt<int>(r, "run"), seq = getInt<int>(r, "seq");
  const std::string state = getString(r, "state");
  if (run <= 0 || seq <= 0) return;
  if (state == "moving") {
    JournalEntry e;
    e.run = run;
    e.seq = seq;
    e.time = getInt<int64_t>(r, "time");
    e.path = getPath(r, "path");
    e.real = getPath(r, "real");
    if (e.real.empty()) e.real = e.path;
    e.root = getPath(r, "root");
    e.to = getPath(r, "to");
    e.trash = getPath(r, "trash");
    e.size = getInt<int64_t>(r, "size");
    e.category = getString(r, "category");
    e.id = EntryId{getInt<uint64_t>(r, "dev"), getInt<uint64_t>(r, "ino"), getString(r, "type"),
                   getInt<int64_t>(r, "birth")};
    e.folder = EntryId{getInt<uint64_t>(r, "qdev"), getInt<uint64_t>(r, "qino"), "dir"};
    if (auto m = r.find("modes"); m != r.end() && m->is_array()) {
      for (const auto& v : *m) {
        if (v.is_number_unsigned()) e.modes.push_back(v.get<uint32_t>() & 07777);
      }
    }
    if (!e.path.empty() && !e.to.empty()) entries[{run, seq}] = std::move(e);
    return;
  }
  auto it = entries.find({run, seq});
  if (it == entries.end()) return;
  JournalEntry& e = it->second;
  e.state = stateOf(state);
  if (e.state == EntryState::kMoved) {
    if (auto to = getPath(r, "to"); !to.empty()) e.to = to;
    e.id = EntryId{getInt<uint64_t>(r, "dev"), getInt<uint64_t>(r, "ino"), getString(r, "type"),
                   getInt<int64_t>(r, "birth")};
  }
  if (e.state == EntryState::kOutside) e.outside = getPath(r, "at");
}

// The identity of the files/ folder of the Trash `trash`, when it is a folder.
std::optional<EntryId> trashFilesId(const std::string& trash) {
  struct stat st;
  const std::string files = util::JoinPath(trash, "files");
  if (lstat(files.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return entryId(st);
}

// The runs of one journal file: the entries that went into its quarantine
// folder `folder` (when there is one) and those that went into a Trash
// whose files/ is still the folder they name.
std::vector<JournalRun> runsOf(const std::string& file_name, const std::optional<EntryId>& folder) {
  const std::string path = util::JoinPath(JournalDir(), file_name);
  Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::optional<std::string> text;
  {
    FileLock lock(fd.get(), LOCK_SH);
    text = readAll(fd.get());
  }
  if (!text) return {};
  std::map<std::pair<int, int>, JournalEntry> entries;
  for (const auto& r : records(*text)) applyRecord(r, entries);
  const std::string folder_name = folderNameOf(file_name);
  std::map<int, JournalRun> runs;
  std::map<std::string, std::optional<EntryId>> bins;
  for (auto& [key, e] : entries) {
    std::optional<EntryId> into = folder;
    if (!e.trash.empty()) {
      auto [it, fresh] = bins.try_emplace(e.trash);
      if (fresh) it->second = trashFilesId(e.trash);
      into = it->second;
    }
    if (!into || e.folder.dev != into->dev || e.folder.ino != into->ino) continue;  // an older one
    JournalRun& run = runs[key.first];
    if (run.entries.empty()) {
      run.run = key.first;
      run.folder_name = folder_name;
      run.name = key.first == 1 ? folder_name : folder_name + "." + std::to_string(key.first);
      run.time = e.time;
    }
    run.time = std::min(run.time, e.time);
    run.entries.push_back(std::move(e));
  }
  std::vector<JournalRun> out;
  for (auto& [n, run] : runs) out.push_back(std::move(run));
  return out;
}

// True when the journal `name` still leads to something: its quarantine
// folder, or an item filed into a Trash that is still there or has yet to
// move (its record came first; an item that never moved stays at its place).
bool journalLive(const std::string& name) {
  if (folderId(folderNameOf(name))) return true;
  for (const auto& run : runsOf(name, std::nullopt)) {
    for (const auto& e : run.entries) {
      if (e.state == EntryState::kFailed || e.state == EntryState::kRestored) continue;
      struct stat st;
      const std::string in = util::JoinPath(trashFiles(e), e.to);
      if (lstat(in.c_str(), &st) == 0) return true;
      if (e.state == EntryState::kMoving && lstat(e.real.c_str(), &st) == 0) return true;
    }
  }
  return false;
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

ordered_json record(int run, int seq, const char* state) {
  ordered_json j = ordered_json::object();
  j["run"] = run;
  j["seq"] = seq;
  j["state"] = state;
  return j;
}

void putId(ordered_json& j, const EntryId& id) {
  j["dev"] = id.dev;
  j["ino"] = id.ino;
  j["type"] = id.type;
  if (id.birth != 0) j["birth"] = id.birth;
}

}  // namespace

JournalWriter::~JournalWriter() { Close(); }

Result<void> JournalWriter::Open(const std::string& folder, int folder_fd) {
  if (IsOpen()) return {};
  struct stat fst;
  if (fstat(folder_fd, &fst) != 0) return Fail(sysError("stat", folder, errno).message);
  folder_id_ = entryId(fst);
  return begin(util::BaseName(folder));
}

Result<void> JournalWriter::OpenRun(const std::string& name) {
  if (IsOpen()) return {};
  return begin(name);
}

Result<void> JournalWriter::begin(const std::string& name) {
  if (auto r = util::MakeDirs(JournalDir(), 0700); !r) return r;
  folder_name_ = name;
  path_ = journalPath(folder_name_);
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  created_ = fd.get() >= 0;
  if (!created_) {
    if (errno != EEXIST) return Fail(sysError("open", path_, errno).message);
    fd = Fd(open(path_.c_str(), kFlags));
    if (fd.get() < 0) return Fail(sysError("open", path_, errno).message);
  }
  {
    // The next run number, taken under the lock with a record of its own,
    // so two runs starting together never share one.
    FileLock lock(fd.get(), LOCK_EX);
    auto text = readAll(fd.get());
    if (!text) return Fail(sysError("read", path_, errno).message);
    int last = 0;
    for (const auto& r : records(*text)) last = std::max(last, getInt<int>(r, "run"));
    run_ = last + 1;
    ordered_json begin = record(run_, 0, "begin");
    begin["time"] = now();
    const std::string line = begin.dump() + "\n";
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return Fail(sysError("write", path_, errno).message);
    }
  }
  fd_ = std::move(fd);
  if (created_) (void)pruneJournals(util::BaseName(path_));
  return {};
}

Result<void> JournalWriter::Attach(const std::string& folder_name, int run) {
  if (IsOpen()) return {};
  folder_name_ = folder_name;
  path_ = journalPath(folder_name_);
  fd_ = Fd(open(path_.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (fd_.get() < 0) return Fail(sysError("open", path_, errno).message);
  run_ = run;
  return {};
}

std::string JournalWriter::RunName() const {
  if (run_ <= 0) return "";
  if (run_ == 1) return folder_name_;
  return folder_name_ + "." + std::to_string(run_);
}

Result<void> JournalWriter::append(const std::string& line) {
  if (!IsOpen()) return Fail("journal not open");
  for (int tries = 0; tries < 3; tries++) {
    FileLock lock(fd_.get(), LOCK_EX);
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return Fail(sysError("stat", path_, errno).message);
    if (st.st_nlink == 0) {
      // Dropped because the folder looked gone: start the file again.
      Fd fd(open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0) return Fail(sysError("open", path_, errno).message);
      fd_ = std::move(fd);
      continue;
    }
    for (size_t done = 0; done < line.size();) {
      ssize_t n = write(fd_.get(), line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(sysError("write", path_, errno).message);
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }
  return Fail("journal keeps disappearing: " + path_);
}

Result<int> JournalWriter::Moving(const ItemNote& note, const std::string& real,
                                  const std::string& root, const std::vector<uint32_t>& modes,
                                  const EntryId& id, const std::string& to,
                                  const std::string& trash, const EntryId& files_id) {
  const int seq = ++seq_;
  ordered_json j = record(run_, seq, "moving");
  j["time"] = now();
  putPath(j, "path", note.path);
  if (real != note.path) putPath(j, "real", real);
  putPath(j, "root", root);
  putPath(j, "to", to);
  j["size"] = note.size;
  j["category"] = note.category;
  putId(j, id);
  if (!trash.empty()) putPath(j, "trash", trash);
  const EntryId& into = trash.empty() ? folder_id_ : files_id;
  j["qdev"] = into.dev;
  j["qino"] = into.ino;
  j["modes"] = modes;
  if (auto r = append(j.dump() + "\n"); !r) return std::unexpected(r.error());
  return seq;
}

Result<void> JournalWriter::Moved(int seq, const std::string& to, const EntryId& id) {
  ordered_json j = record(run_, seq, "moved");
  putPath(j, "to", to);
  putId(j, id);
  return append(j.dump() + "\n");
}

Result<void> JournalWriter::Failed(int seq) {
  return append(record(run_, seq, "failed").dump() + "\n");
}

Result<void> JournalWriter::Partial(int seq) {
  return append(record(run_, seq, "partial").dump() + "\n");
}

Result<void> JournalWriter::Outside(int seq, const std::string& at) {
  ordered_json j = record(run_, seq, "outside");
  putPath(j, "at", at);
  return append(j.dump() + "\n");
}

Result<void> JournalWriter::Restored(int seq) {
  ordered_json j = record(run_, seq, "restored");
  j["time"] = now();
  return append(j.dump() + "\n");
}

void JournalWriter::Close() {
  if (!IsOpen()) return;
  (void)fsync(fd_.get());
  if (created_) {
    Fd dir(open(JournalDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)fsync(dir.get());
  }
  fd_ = Fd();
}

std::vector<JournalRun> readRuns() {
  std::vector<JournalRun> out;
  for (const auto& n : pruneJournals()) {
    for (auto& run : runsOf(n, folderId(folderNameOf(n)))) out.push_back(std::move(run));
  }
  return out;
}

std::string trashFiles(const JournalEntry& e) { return util::JoinPath(e.trash, "files"); }

void dropJournalIfGone(const std::string& folder_name) {
  dropJournal(folder_name + std::string(kSuffix), /*only_if_gone=*/true);
}

}  // namespace tarvolk::clean
