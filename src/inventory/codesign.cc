/*
 * Finds the developer team named in a Mach-O program's embedded signature by parsing the bytes
 * directly. The search narrows in steps: a fat file splits into slices, a slice's load commands
 * lead to its signature, and the signature's index leads to a code directory holding the team
 * text. Input arrives through a ReadAt callback, so bytes in memory and open files share one
 * parser. Offsets and lengths come from the input and are checked before use; a failed check gives
 * an empty string or moves on to the next candidate.
 */
#include "inventory/codesign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/bundle.h"
#include "util/fd.h"
#include "util/path.h"

namespace tarvolk::inventory {

namespace {

// Reads `len` bytes at `off` into `out`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t off, size_t len, std::string& out)>;

// Larger load-command areas or signatures than these are not real ones.
constexpr uint32_t kMaxCommands = 16u << 20;
constexpr uint32_t kMaxSignature = 16u << 20;
constexpr uint32_t kMaxSlices = 64;
constexpr uint32_t kMaxBlobs = 4096;

// Fat headers are big-endian on disk whatever the slices use, so these are compared through be32.
constexpr uint32_t kFat = 0xCAFEBABE;
constexpr uint32_t kFat64 = 0xCAFEBABF;
constexpr uint32_t kLoadCodeSignature = 0x1d;
constexpr uint32_t kEmbeddedSignature = 0xFADE0CC0;
constexpr uint32_t kCodeDirectory = 0xFADE0C02;
constexpr uint32_t kTeamVersion = 0x20200;  // code directories from this version name a team
constexpr size_t kTeamOffsetAt = 48;

// The caller must ensure that 4 bytes exist at this offset. Unsigned bytes keep values of 0x80 and
// above from sign-extending into the higher bits.
uint32_t be32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint64_t be64(const std::string& b, size_t at) {
  return uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

uint32_t le32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

// A team identifier as the signing tools write it: 8 to 12 upper-case
// letters or digits (the form team-prefixed folder names carry).
bool plausibleTeam(std::string_view t) {
  if (t.size() < 8 || t.size() > 12) return false;
  for (char c : t) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The team named by the code directory at `at` of the signature blob.
std::string teamOfDirectory(const std::string& sig, uint64_t at) {
  // The offset comes from a 32-bit index field, so the 64-bit sum cannot wrap. The 52 bytes
  // required reach the end of the team offset field.
  if (at + kTeamOffsetAt + 4 > sig.size() || be32(sig, at) != kCodeDirectory) return "";
  uint64_t len = be32(sig, at + 4);
  if (len > sig.size() - at || len < kTeamOffsetAt + 4) return "";
  if (be32(sig, at + 8) < kTeamVersion) return "";
  uint64_t team = be32(sig, at + kTeamOffsetAt);
  // The offset counts from the start of the directory, and zero means no team. Limiting the view
  // to len - team keeps the search for the terminator inside this directory.
  if (team == 0 || team >= len) return "";
  std::string_view rest(sig.data() + at + team, len - team);
  size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return "";
  std::string_view id = rest.substr(0, nul);
  return plausibleTeam(id) ? std::string(id) : "";
}

// The team of the embedded signature blob.
std::string teamOfSignature(const std::string& sig) {
  if (sig.size() < 12 || be32(sig, 0) != kEmbeddedSignature) return "";
  uint32_t count = be32(sig, 8);
  if (count > kMaxBlobs) return "";
  for (uint32_t i = 0; i < count; i++) {
    // A 12-byte header precedes 8-byte entries of type and offset, so entry 2 starts at byte 28.
    size_t at = 12 + size_t{i} * 8;
    if (at + 8 > sig.size()) break;
    uint32_t type = be32(sig, at);
    // The code directory, or one of its alternates (other digests).
    if (type != 0 && (type < 0x1000 || type > 0x1004)) continue;
    if (std::string t = teamOfDirectory(sig, be32(sig, at + 4)); !t.empty()) return t;
  }
  return "";
}

// The team of the single-architecture image at `base` (`limit` bytes long).
std::string teamOfThin(const ReadAt& read, uint64_t base, uint64_t limit) {
  std::string h;
  // A 32-bit image header has 28 bytes and a 64-bit one 32; the second try admits input that ends
  // before byte 32.
  if (!read(base, 32, h) && !read(base, 28, h)) return "";
  // Read as little-endian, a big-endian image shows its magic reversed, which selects the byte
  // order for u32. The signature itself is read as big-endian in both cases.
  uint32_t magic = le32(h, 0);
  bool little = magic == 0xFEEDFACE || magic == 0xFEEDFACF;
  bool big = magic == 0xCEFAEDFE || magic == 0xCFFAEDFE;
  if (!little && !big) return "";
  bool is64 = magic == 0xFEEDFACF || magic == 0xCFFAEDFE;
  auto u32 = [&](const std::string& b, size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (is64 && h.size() < 32) return "";
  uint32_t ncmds = u32(h, 16), size = u32(h, 20);
  uint64_t header = is64 ? 32 : 28;
  if (size > kMaxCommands || header + size > limit) return "";
  std::string cmds;
  if (!read(base + header, size, cmds)) return "";
  uint64_t off = 0;
  for (uint32_t i = 0; i < ncmds && off + 8 <= cmds.size(); i++) {
    uint32_t cmd = u32(cmds, off), cmdsize = u32(cmds, off + 4);
    // A size under 8 cannot cover the command's own header, and 0 would leave the offset where it
    // is.
    if (cmdsize < 8 || off + cmdsize > cmds.size()) break;
    if (cmd == kLoadCodeSignature && cmdsize >= 16) {
      uint32_t dataoff = u32(cmds, off + 8), datasize = u32(cmds, off + 12);
      // Widened before adding: in 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
      if (datasize > kMaxSignature || uint64_t{dataoff} + datasize > limit) return "";
      std::string sig;
      if (!read(base + dataoff, datasize, sig)) return "";
      return teamOfSignature(sig);
    }
    off += cmdsize;
  }
  return "";
}

std::string teamOf(const ReadAt& read, uint64_t file_size) {
  std::string h;
  if (!read(0, 8, h)) return "";
  uint32_t magic = be32(h, 0);
  if (magic != kFat && magic != kFat64) return teamOfThin(read, 0, file_size);
  uint32_t n = be32(h, 4);
  if (n == 0 || n > kMaxSlices) return "";  // also what tells Java class files apart
  size_t entry = magic == kFat ? 20 : 32;
  std::string arch;
  if (!read(8, size_t{n} * entry, arch)) return "";
  for (uint32_t i = 0; i < n; i++) {
    size_t at = size_t{i} * entry;
    uint64_t off = magic == kFat ? be32(arch, at + 8) : be64(arch, at + 8);
    uint64_t size = magic == kFat ? be32(arch, at + 12) : be64(arch, at + 16);
    // Written as a subtraction because a sum of 64-bit values could wrap. In a 150-byte file,
    // offset 100 with size 60 is skipped, as only 50 bytes remain; later slices are still tried.
    if (off > file_size || size > file_size - off) continue;
    if (std::string t = teamOfThin(read, off, size); !t.empty()) return t;
  }
  return "";
}

}  // namespace

std::string TeamIDOf(std::string_view bytes) {
  ReadAt read = [&](uint64_t off, size_t len, std::string& out) {
    if (off > bytes.size() || len > bytes.size() - off) return false;
    out.assign(bytes.data() + off, len);
    return true;
  };
  return teamOf(read, bytes.size());
}

std::string TeamID(const std::string& path) {
  // O_NONBLOCK: a FIFO planted as the program must not hang the read.
  util::Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return "";
  struct stat st;
  std::string team;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    ReadAt read = [&](uint64_t off, size_t len, std::string& out) {
      if (off > static_cast<uint64_t>(st.st_size) ||
          len > static_cast<uint64_t>(st.st_size) - off) {
        return false;
      }
      out.resize(len);
      size_t got = 0;
      while (got < len) {
        // pread may return fewer bytes than asked, so the loop runs until all are there. A result
        // of 0 means the file has shrunk since fstat, and the read fails.
        ssize_t r = pread(fd.get(), out.data() + got, len - got, static_cast<off_t>(off + got));
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      return true;
    };
    team = teamOf(read, static_cast<uint64_t>(st.st_size));
  }
  return team;
}

std::string BundleTeamID(const std::string& bundle) {
  std::string exe = platform::BundleExecutable(bundle);
  // The name must be a single component: a slash or a dot name could lead out of Contents/MacOS or
  // name a folder.
  if (exe.empty() || exe.find('/') != std::string::npos || exe == "." || exe == "..") return "";
  return TeamID(util::JoinPath(bundle, "Contents/MacOS", exe));
}

}  // namespace tarvolk::inventory
