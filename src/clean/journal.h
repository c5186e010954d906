// The quarantine journal: where every item a clean moved into a quarantine
// folder came from, so that a restore can put it back. One file per
// quarantine folder, in the application's data folder (platform::AppDataDir):
// journal/<folder name>.jsonl (folder
// 0700, files 0600), never in the Trash, whose quarantine folders hold only
// the items themselves.
//
// Each line is one JSON record of one item of one run ("run" numbers the
// runs that shared the folder, "seq" the items of a run). The record of an
// item is written before it is moved and says everything a restore needs
// (state "moving": original place, name in the folder, size, category,
// time, device, inode and type of the entry, modes of the folders on the
// way); a later record of the same item amends it only when the outcome
// differs: "moved" (a copy across volumes: new identity or name), "failed"
// (it stayed in place), "partial" (a copy that failed half-way), "outside"
// (the Finder left it elsewhere in the Trash), "restored". A crash after a
// move therefore never leaves the item without its record; a record whose
// item never moved is recognised by the item's identity at its place.
// Paths that are not valid UTF-8 are written as hexadecimal under
// "KEY_hex". One write per record, under an exclusive flock of the file, so
// appends of several runs and processes never interleave; one fsync per
// run.
//
// On a Linux desktop the items of a run go into the Trash of their volume
// instead (executor.h: trashItem); the journal is named after the run and
// each record also names that Trash folder ("trash"), whose files/ stands
// for the quarantine folder.
//
// Bound: the journals of the kMaxJournals newest quarantine folders are
// kept; a journal whose quarantine folder is gone (the Trash was emptied)
// is dropped when the journals are next read or a new one is begun. A
// journal holds at most two records per item its folder received plus one
// per restore.
//
// Threads: a JournalWriter belongs to one run; the free functions are safe
// from any thread and process. Everything here touches the disk.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clean/remove.h"
#include "util/error.h"

namespace tarvolk::clean {

// How many quarantine folders keep a journal: a quarantine folder a year of
// daily smart cleans and manual ones leave behind, while each read of the
// journals stays a short listing.
inline constexpr size_t kMaxJournals = 256;

// The application's data folder (platform::AppDataDir) joined with "journal".
std::string JournalDir();

// The journal of the quarantine folder named `folder_name`.
std::string journalPath(const std::string& folder_name);

// What the journal keeps of an item besides its places.
struct ItemNote {
  std::string path;  // the item's path in clean form, as judged
  int64_t size = 0;  // the size its item recorded
  std::string category;
};

// The identity of an entry: device, inode, type ("file", "dir", "link",
// "fifo", "socket", "device") and birth time. A file deleted and another
// made after it often gets the same inode, but not the same birth time;
// 0 (a file system that keeps none, or a record written before) matches
// any.
struct EntryId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::string type;
  int64_t birth = 0;
  bool operator==(const EntryId& o) const {
    return dev == o.dev && ino == o.ino && type == o.type &&
           (birth == 0 || o.birth == 0 || birth == o.birth);
  }
};
// The identity of a status, without the birth time.
EntryId entryId(const struct stat& st);
// The identity of the entry `name` under `dirfd` whose status is `st`.
EntryId entryIdAt(int dirfd, const char* name, const struct stat& st);

// The states of an item in the journal (see the module comment).
enum class EntryState { kMoving, kMoved, kFailed, kPartial, kOutside, kRestored };

// One item of a run: its first record amended by the later ones.
struct JournalEntry {
  int run = 0;
  int seq = 0;
  EntryState state = EntryState::kMoving;
  int64_t time = 0;
  std::string path;     // as judged (clean form)
  std::string real;     // where it was taken from and goes back to
  std::string root;     // the root that place was reached from
  std::string to;       // its name inside the quarantine folder
  std::string outside;  // kOutside: where the Finder left it
  std::string trash;    // the Trash folder whose files/ it went into; "": the quarantine folder
  int64_t size = 0;
  std::string category;
  EntryId id;                   // of the entry in quarantine
  EntryId folder;               // of the quarantine folder (or files/) it went into
  std::vector<uint32_t> modes;  // folders from the root down to the parent
};

// One run's items in one quarantine folder.
struct JournalRun {
  std::string name;         // the folder's name, then ".N" for its N-th run (N > 1)
  std::string folder_name;  // the quarantine folder's name
  int run = 0;
  int64_t time = 0;                   // of its first record
  std::vector<JournalEntry> entries;  // by seq
};

// The journal of one run in its quarantine folder: opened on the first
// item, when it takes the next free run number of the folder's journal.
// Write failures are errors: an item whose record cannot be written is not
// moved.
class JournalWriter {
 public:
  JournalWriter() = default;
  ~JournalWriter();
  JournalWriter(JournalWriter&&) = default;
  JournalWriter& operator=(JournalWriter&&) = default;

  // Opens or creates the journal of the folder `folder` (the open folder
  // `folder_fd`) and takes a run number, dropping stale journals when it
  // creates one. A no-op once open.
  Result<void> Open(const std::string& folder, int folder_fd);
  // Opens or creates the journal named `name` for a run whose items go
  // into Trash folders of their own (see Moving's `trash`); otherwise as Open.
  Result<void> OpenRun(const std::string& name);
  // Appends records to run `run` of an existing journal (a restore).
  Result<void> Attach(const std::string& folder_name, int run);
  bool IsOpen() const { return fd_.get() >= 0; }
  // The run's name (see JournalRun); empty before Open.
  std::string RunName() const;

  // The record of an item about to be moved from `real` (reached from
  // `root`, its entry `st`) to the name `to` of the folder: returns its seq.
  // With `trash`, the folder is that Trash folder's files/, whose identity
  // is `files_id`, in place of the run's quarantine folder.
  Result<int> Moving(const ItemNote& note, const std::string& real, const std::string& root,
                     const std::vector<uint32_t>& modes, const EntryId& id, const std::string& to,
                     const std::string& trash = "", const EntryId& files_id = {});
  // The same item under another name (`to` in the folder) or identity.
  Result<void> Moved(int seq, const std::string& to, const EntryId& id);
  Result<void> Failed(int seq);
  Result<void> Partial(int seq);
  Result<void> Outside(int seq, const std::string& at);
  Result<void> Restored(int seq);

  // Writes the journal to the disk (one fsync) and closes it.
  void Close();

 private:
  Result<void> begin(const std::string& name);
  Result<void> append(const std::string& line);

  Fd fd_;
  std::string folder_name_;
  std::string path_;
  EntryId folder_id_;
  int run_ = 0;
  int seq_ = 0;
  bool created_ = false;
};

// The runs of every journal whose quarantine folder is still in the Trash
// (platform::TrashDir/<folder name>, a folder with the identity the records
// name) or, for runs that filed their items into Trash folders, one of
// whose items is still there (or not yet moved), after dropping the other
// journals and all but the kMaxJournals newest. An entry filed into a Trash
// counts while that Trash's files/ has the identity its record names. Entries of other incarnations
// of a folder and unreadable lines (a record cut by a crash) are left out. Never fails: an
// unreadable journal gives no runs.
std::vector<JournalRun> readRuns();

// The files/ folder of the Trash an entry went into.
std::string trashFiles(const JournalEntry& e);

// Drops the journal of `folder_name` if its quarantine folder is gone and
// none of its items is in a Trash.
void dropJournalIfGone(const std::string& folder_name);

}  // namespace tarvolk::clean
