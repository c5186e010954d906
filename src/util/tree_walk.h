// One walker of the tree walk (util/walk.h): depth-first over an explicit
// stack of folders, each opened relative to its parent without following a
// link, with only a window of descriptors open at any depth. Internal to
// the walk; a TreeWalk is used by one thread at a time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/walk.h"

namespace tarvolk::util {

// How the walk opens every folder: never through a link.
inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The descriptors one of `walkers` walkers keeps open along its current
// path: a share of the process's limit, between 2 and 16.
int WindowFor(int walkers);

// A folder's entries, read whole when it is opened: the walk may close the
// folder's descriptor before it is done with the entries. Names sit in one
// NUL-separated buffer, so a folder costs no allocation per entry (and none
// at all once the buffers have grown).
struct Listing {
  struct Ent {
    size_t off;
    unsigned char type;
  };
  std::string names;
  std::vector<Ent> ents;

  const char* Name(size_t i) const { return names.data() + ents[i].off; }

  // Reads every entry of the open folder but "." and ".."; false when the
  // folder cannot be read at all (whatever was read is kept).
  bool Read(int fd, bool sorted);

 private:
  void Add(const char* name, unsigned char type);
  bool ReadAll(int fd);
};

// Where a walker hands folders it finds to other walkers (the parallel
// walk); the serial walk has none.
class Sharing {
 public:
  virtual ~Sharing() = default;
  // True when another walker could use a folder now.
  virtual bool Wants() const = 0;
  // Takes the open folder `fd` with its path.
  virtual void Give(Fd fd, std::string path, size_t root) = 0;
};

// Depth-first walk of one tree with an explicit stack of folders: no
// recursion, so any depth fits in a small thread stack. Every folder is
// opened relative to its parent's descriptor (a path of any length is
// reached); only the window's worth of descriptors stays open, the rest
// being reopened through ".." when the walk comes back up, checked to be
// the same folder, else reopened from the walk's top folder downwards, else
// left.
class TreeWalk {
 public:
  TreeWalk(const WalkVisitor& visit, bool sorted, const std::stop_token& stop, int window,
           Sharing* sharing)
      : visit_(visit), sorted_(sorted), stop_(stop), window_(window), sharing_(sharing) {}

  // Walks below the open folder `fd` whose path is `path`, the entries
  // tagged with `root`.
  void Run(Fd fd, std::string path, size_t root);

 private:
  struct Frame {
    Fd fd;
    dev_t dev = 0;  // identity, recorded when the descriptor is closed early
    ino_t ino = 0;
    size_t path_len = 0;
    size_t next = 0;
    Listing list;
  };

  Fd OpenChild(int dfd, const char* name);
  bool CloseOldest();
  void Push(Fd fd);
  void Pop();
  void CloseAll();
  bool Same(int fd, const Frame& f);
  void Reopen(size_t k, int child_fd);

  const WalkVisitor& visit_;
  bool sorted_;
  const std::stop_token& stop_;
  int window_;
  Sharing* sharing_;
  std::vector<Frame> frames_;  // kept between folders (and runs) to reuse their buffers
  size_t depth_ = 0;
  size_t closed_to_ = 1;  // frames [1, closed_to_) have their descriptors closed
  size_t root_ = 0;
  std::string path_;  // path of the folder being listed; entries' `dir`
  struct stat st_;
};

}  // namespace tarvolk::util
