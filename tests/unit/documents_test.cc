// Documents a local process can plant (preferences, a bundle's Info.plist,
// a launchd job file) are read through one reader: a pipe, a device, an
// oversized or over-deep document is unreadable, never a hang, a crash or
// memory exhausted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/plist.h"
#include "prefs/prefs.h"
#include "scan/scan.h"
#include "support/support.h"
#include "platform/bundle.h"
#include "util/fs.h"

namespace tarvolk {
namespace {

using testing::MakeDir;
using testing::RunWithStack;
using testing::Symlink;
using testing::TempHome;
using testing::WriteText;

constexpr int kDeep = 100000;

std::string XmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

void BigEndian(std::string& out, uint64_t v, int width) {
  for (int k = width - 1; k >= 0; k--) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A binary property list of `levels` arrays, each holding the next.
std::string DeepBinaryPlist(uint32_t levels) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < levels; i++) {
    offsets.push_back(out.size());
    if (i + 1 == levels) {
      out += '\xA0';  // an empty array
    } else {
      out += '\xA1';
      BigEndian(out, i + 1, 4);
    }
  }
  uint64_t table = out.size();
  for (uint64_t off : offsets) BigEndian(out, off, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x04';  // reference size
  BigEndian(out, levels, 8);
  BigEndian(out, 0, 8);
  BigEndian(out, table, 8);
  return out;
}

// One kind of document: where it lives, its readable form, and what its
// consumer reports for a readable and for an unreadable document.
struct Kind {
  const char* name;
  std::string rel;                    // below the home folder
  std::string good;                   // a readable document
  std::string oversized;              // the same, padded past the size cap
  std::string deep;                   // 100,000 levels
  std::function<std::string()> read;  // what the consumer made of it
  std::string want_good, want_unreadable;
};

TEST(Documents, HostileDocumentsAreUnreadable) {
  TempHome home;
  MakeDir(home / "Applications/X.app/Contents");
  MakeDir(home / "Library/LaunchAgents");
  MakeDir(home / "Library/Application Support/tarvolk");
  const std::string pad(util::kDocumentMaxBytes, ' ');
  Kind kinds[] = {
      {"prefs.json", "Library/Application Support/tarvolk/prefs.json",
       R"({"theme": "light", "excludes": ["/x"]})",
       R"({"theme": "light", "excludes": ["/x"], "pad": ")" + pad + "\"}",
       Repeat("[", kDeep) + Repeat("]", kDeep),
       [] {
         prefs::Prefs p = prefs::Load();
         return p.Theme + " " + std::to_string(p.Excludes.size());
       },
       "light 1", "dark 0"},
      {"Info.plist", "Applications/X.app/Contents/Info.plist",
       XmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.x</string></dict>"),
       XmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.x</string><key>P</key>"
                "<string>" +
                pad + "</string></dict>"),
       XmlPlist(Repeat("<array>", kDeep) + Repeat("</array>", kDeep)),
       [&] { return platform::BundleID(home / "Applications/X.app"); }, "com.example.x", ""},
      {"LaunchAgent plist", "Library/LaunchAgents/agent.plist",
       XmlPlist("<dict><key>Label</key><string>com.example.agent</string></dict>"),
       XmlPlist("<dict><key>Label</key><string>com.example.agent</string><key>P</key><string>" +
                pad + "</string></dict>"),
       XmlPlist("<dict><key>Label</key>" + Repeat("<array>", kDeep) + Repeat("</array>", kDeep) +
                "</dict>"),
       [] {
         scan::Options opts;
         opts.Categories = {"startup-items"};
         auto items = scan::Run(opts);
         return items.size() == 1 ? items[0].Detail : "?";
       },
       "~/Library/LaunchAgents · com.example.agent", "~/Library/LaunchAgents · agent.plist"},
  };
  enum Form { kGood, kFifo, kDevZero, kOversized, kDeepText, kDeepBinary };
  const char* formNames[] = {"readable",  "FIFO",           "link to /dev/zero",
                             "oversized", "100,000 levels", "100,000 levels, binary"};
  for (const auto& k : kinds) {
    for (Form f : {kGood, kFifo, kDevZero, kOversized, kDeepText, kDeepBinary}) {
      if (f == kDeepBinary && k.rel.ends_with(".json")) continue;
      SCOPED_TRACE(std::string(k.name) + " as " + formNames[f]);
      std::string path = home / k.rel;
      unlink(path.c_str());
      switch (f) {
        case kGood: WriteText(path, k.good); break;
        case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        case kDevZero: Symlink("/dev/zero", path); break;
        case kOversized: WriteText(path, k.oversized); break;
        case kDeepText: WriteText(path, k.deep); break;
        case kDeepBinary: WriteText(path, DeepBinaryPlist(kDeep)); break;
      }
      std::string got;
      RunWithStack(512 * 1024, [&] { got = k.read(); });
      EXPECT_EQ(got, f == kGood ? k.want_good : k.want_unreadable);
    }
  }
}

std::string Nested(int levels, const std::string& open, const std::string& close) {
  return XmlPlist(Repeat(open, static_cast<size_t>(levels)) +
                  Repeat(close, static_cast<size_t>(levels)));
}

TEST(Plist, NestingIsCountedBeforeParsing) {
  // Each level of the DAG holds the next one twice: a small file that
  // expands to 2^40 nodes when every reference is copied.
  std::string laughs = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < 40; i++) {
    offsets.push_back(laughs.size());
    laughs += '\xA2';
    BigEndian(laughs, i + 1, 4);
    BigEndian(laughs, i + 1, 4);
  }
  offsets.push_back(laughs.size());
  laughs += '\x08';  // false
  uint64_t table = laughs.size();
  for (uint64_t off : offsets) BigEndian(laughs, off, 4);
  laughs += std::string(6, '\0') + "\x04\x04";
  BigEndian(laughs, offsets.size(), 8);
  BigEndian(laughs, 0, 8);
  BigEndian(laughs, table, 8);
  // Two arrays holding each other.
  std::string cycle = "bplist00";
  cycle += "\xA1";
  cycle += '\x01';
  cycle += "\xA1";
  cycle += '\x00';
  cycle += std::string("\x08\x0A", 2);
  cycle += std::string(6, '\0') + "\x01\x01";
  BigEndian(cycle, 2, 8);
  BigEndian(cycle, 0, 8);
  BigEndian(cycle, 12, 8);

  struct {
    const char* name;
    std::string data;
    bool deep;
  } cases[] = {
      // The <plist> element is one of the levels.
      {"256 levels", Nested(255, "<array>", "</array>"), false},
      {"257 levels", Nested(256, "<array>", "</array>"), true},
      {"empty elements do not nest", Nested(5000, "<array/><dict/>", ""), false},
      {"closing tags in comments do not count",
       XmlPlist(Repeat("<array><!-- </array> -->", 300) + Repeat("</array>", 300)), true},
      {"nor in character data",
       XmlPlist(Repeat("<array><string><![CDATA[</array>]]></string>", 300) +
                Repeat("</array>", 300)),
       true},
      {"a quoted \">\" does not end a tag",
       XmlPlist(Repeat("<array a=\"/>\">", 300) + Repeat("</array>", 300)), true},
      {"binary, 256 levels", DeepBinaryPlist(256), false},
      {"binary, 258 levels", DeepBinaryPlist(258), true},
      {"binary, 2^40 nodes", laughs, true},
      {"binary, a reference cycle", cycle, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::TooDeep(c.data), c.deep) << c.name;
  }
  // What is not refused still parses.
  EXPECT_TRUE(platform::Plist::Parse(DeepBinaryPlist(256)).has_value());
  EXPECT_TRUE(platform::Plist::Parse(Nested(255, "<array>", "</array>")).has_value());
}

}  // namespace
}  // namespace tarvolk
