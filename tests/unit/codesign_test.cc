/*
 * Builds signed program files byte by byte and checks which team identifier is read back from
 * them. The builders nest: a code directory goes into a signature, that into a single-architecture
 * file, and those into a universal one. Signature blobs and the universal table are big-endian,
 * while the Mach-O header and load commands are written little-endian. The last test carries the
 * identifier on into the leftovers scan.
 */
#include "inventory/codesign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "inventory/apps.h"
#include "scan/leftovers.h"
#include "support/support.h"
#include "util/path.h"

namespace tarvolk::inventory {
namespace {

using testing::TempDir;
using testing::WritePlist;
using testing::WriteText;

std::string be32(uint32_t v) {
  // The braces build the string from exactly four characters, so zero bytes are kept and do not
  // end it.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string be64(uint64_t v) {
  return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

// A code directory naming `team` (none when empty) in the given version.
std::string CodeDirectory(const std::string& team, uint32_t version) {
  // Appending '\0' as a character makes it count in size(). The identifier takes 17 bytes after
  // the 52-byte header, so a team starts at 69, and a ten-letter one gives a blob of 80 bytes.
  std::string body = std::string("com.example.tool") + '\0';
  uint32_t team_off = team.empty() ? 0 : 52 + static_cast<uint32_t>(body.size());
  if (!team.empty()) body += team + '\0';
  uint32_t len = 52 + static_cast<uint32_t>(body.size());
  // The team offset is the last field of the 52-byte header and is written whatever the version. A
  // reader must therefore go by the version, since 0x20100 predates that field. The four-byte
  // literal holds a zero byte and needs its explicit length.
  return be32(0xFADE0C02) + be32(len) + be32(version) + be32(0) + be32(len) + be32(52) + be32(0) +
         be32(0) + be32(0) + std::string("\x20\x02\x00\x0c", 4) + be32(0) + be32(0) +
         be32(team_off) + body;
}

// The embedded signature: a requirements blob first, then the directory.
std::string Signature(const std::string& cd) {
  std::string req = be32(0xFADE0C01) + be32(12) + be32(0);
  // Twelve header bytes and two index entries of eight put the first blob at 28 and the directory
  // at 40. As the directory comes second, a reader has to search the index by type.
  uint32_t first = 12 + 2 * 8;
  return be32(0xFADE0CC0) + be32(first + static_cast<uint32_t>(req.size() + cd.size())) + be32(2) +
         be32(2) + be32(first) + be32(0) + be32(first + static_cast<uint32_t>(req.size())) + req +
         cd;
}

// A single-architecture Mach-O file, 64- or 32-bit, with an unrelated load
// command and, when `sig` is not empty, a code-signature command.
std::string Thin(const std::string& sig, bool is64 = true) {
  std::string uuid = le32(0x1b) + le32(24) + std::string(16, '\x11');
  std::string cmds = uuid;
  uint32_t ncmds = 1;
  // The signature's offset, counted from the start of this slice. Header and commands take at most
  // 72 bytes, so the later resize only pads; if they outgrew 0x200 it would cut them off.
  const uint32_t data_at = 0x200;
  if (!sig.empty()) {
    cmds += le32(0x1d) + le32(16) + le32(data_at) + le32(static_cast<uint32_t>(sig.size()));
    ncmds++;
  }
  std::string h = le32(is64 ? 0xFEEDFACF : 0xFEEDFACE) + le32(0x0100000C) + le32(0) + le32(2) +
                  le32(ncmds) + le32(static_cast<uint32_t>(cmds.size())) + le32(0);
  if (is64) h += le32(0);
  std::string file = h + cmds;
  file.resize(data_at, '\0');
  return file + sig;
}

// A universal file holding the slices at 4 KiB boundaries (32- or 64-bit
// architecture table).
std::string Fat(const std::vector<std::string>& slices, bool wide = false) {
  std::vector<uint64_t> at;
  uint64_t next = 0x1000;
  for (const auto& sl : slices) {
    at.push_back(next);
    // Rounds the end of this slice up to the next boundary: an unsigned slice of 0x200 bytes at
    // 0x1000 puts the next one at 0x2000.
    next = (next + sl.size() + 0xFFF) / 0x1000 * 0x1000;
  }
  std::string file =
      be32(wide ? 0xCAFEBABF : 0xCAFEBABE) + be32(static_cast<uint32_t>(slices.size()));
  for (size_t i = 0; i < slices.size(); i++) {
    if (wide) {
      file +=
          be32(0x0100000C) + be32(0) + be64(at[i]) + be64(slices[i].size()) + be32(12) + be32(0);
    } else {
      file += be32(0x0100000C) + be32(0) + be32(static_cast<uint32_t>(at[i])) +
              be32(static_cast<uint32_t>(slices[i].size())) + be32(12);
    }
  }
  for (size_t i = 0; i < slices.size(); i++) {
    // Fills the gap with zeros up to the offset promised in the table.
    file.resize(at[i], '\0');
    file += slices[i];
  }
  return file;
}

TEST(CodeSignature, TeamFromThinAndUniversalFiles) {
  const std::string team = "UBF8T346G9";
  const std::string signed_thin = Thin(Signature(CodeDirectory(team, 0x20400)));
  // A Java class file begins with the same magic as a universal file, and its next word, 0x34,
  // would read as 52 slices. Cutting 20 bytes removes the whole team name, which sits at the very
  // end.
  struct Row {
    const char* what;
    std::string bytes;
    std::string want;
  } rows[] = {
      {"thin 64-bit", signed_thin, team},
      {"thin 32-bit", Thin(Signature(CodeDirectory("ABCDE12345", 0x20200)), false), "ABCDE12345"},
      {"unsigned", Thin(""), ""},
      {"signed without a team", Thin(Signature(CodeDirectory("", 0x20400))), ""},
      {"directory too old to name a team", Thin(Signature(CodeDirectory(team, 0x20100))), ""},
      {"universal, team in the second slice",
       Fat({Thin(""), Thin(Signature(CodeDirectory(team, 0x20400)))}), team},
      {"universal with a 64-bit table", Fat({signed_thin}, true), team},
      {"universal without signatures", Fat({Thin(""), Thin("")}), ""},
      {"truncated signature", signed_thin.substr(0, signed_thin.size() - 20), ""},
      {"truncated header", signed_thin.substr(0, 20), ""},
      {"team not in team form", Thin(Signature(CodeDirectory("../etc", 0x20400))), ""},
      {"java class file", be32(0xCAFEBABE) + be32(0x34) + std::string(64, '\0'), ""},
      {"text", "#!/bin/sh\necho hi\n", ""},
      {"empty", "", ""},
  };
  TempDir dir;
  for (const auto& r : rows) {
    EXPECT_EQ(TeamIDOf(r.bytes), r.want) << r.what;
    std::string p = dir / "prog";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // TeamID opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << r.bytes;
    EXPECT_EQ(TeamID(p), r.want) << r.what;
  }
  // Load commands that claim sizes beyond the file, or loop on size 0.
  std::string bad = signed_thin;
  // Zeroes the size of the first command, right after the 64-bit header; a loop that steps by that
  // size would never move on.
  bad.replace(32 + 4, 4, le32(0));
  EXPECT_EQ(TeamIDOf(bad), "");
  bad = signed_thin;
  // Sets the data offset in the second command. Adding the 120-byte signature in 32 bits would
  // wrap to 104, which looks as if it lay inside the file.
  bad.replace(32 + 24 + 8, 4, le32(0xFFFFFFF0));
  EXPECT_EQ(TeamIDOf(bad), "");
  EXPECT_EQ(TeamID(dir / "missing"), "");
}

// An installed suite's signing team makes its team-prefixed group
// containers installed; unsigned suites fall back to the name rules.
TEST(CodeSignature, GroupContainersOfAnInstalledTeamAreNotLeftovers) {
  const std::string team = "UBF8T346G9";
  TempDir apps, lib;
  std::string bundle = apps / "Microsoft Outlook.app";
  WritePlist(bundle + "/Contents/Info.plist",
             {{"CFBundleIdentifier", "com.microsoft.Outlook"}, {"CFBundleExecutable", "Outlook"}});
  // An ofstream creates no folders, so this one must exist first.
  testing::MakeDir(bundle + "/Contents/MacOS");
  std::ofstream(bundle + "/Contents/MacOS/Outlook", std::ios::binary)
      << Fat({Thin(""), Thin(Signature(CodeDirectory(team, 0x20400)))});
  WriteText(lib / "Group Containers/UBF8T346G9.Office/data", "outlook data");
  WriteText(lib / "Group Containers/UBF8T346G9.ms/x", "x");
  WriteText(lib / "Group Containers/ZZZZZ99999.com.gone.app/x", "x");
  std::vector<scan::leftoverLocation> locs = {
      {lib / "Group Containers", "dir", false, "~/Library/Group Containers"}};

  auto keys = InstalledBundleKeys({apps.path()});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].TeamID, team);
  EXPECT_EQ(BundleTeamID(bundle), team);
  struct Row {
    const char* what;
    std::string team;
    std::vector<std::string> want;
  } rows[] = {
      {"signed suite", team, {lib / "Group Containers/ZZZZZ99999.com.gone.app"}},
      {"no signature",
       "",
       {lib / "Group Containers/UBF8T346G9.Office", lib / "Group Containers/UBF8T346G9.ms",
        lib / "Group Containers/ZZZZZ99999.com.gone.app"}},
  };
  for (const auto& r : rows) {
    auto k = keys;
    // Only the copied key changes, not the files on disk. With the team cleared, nothing ties the
    // two UBF8T346G9 folders to com.microsoft.Outlook, so they are reported too.
    k[0].TeamID = r.team;
    std::vector<std::string> got;
    for (const auto& it : scan::scanLeftovers(locs, k, 0)) got.push_back(it.Path);
    EXPECT_EQ(got, r.want) << r.what;
  }
}

}  // namespace
}  // namespace tarvolk::inventory
