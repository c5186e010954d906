/*
 * Checks reading values out of property lists by a dotted key path, and finding the Info.plist of
 * an app bundle and its usual fields. The tests that need files write them into their own
 * temporary folder and compare the returned text. An empty string stands for several kinds of
 * absence alike: an unknown key, a bad index, a container, an unparsable file or a missing one.
 */
#include "platform/bundle.h"
#include "platform/plist.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace tarvolk {
namespace {

using testing::TempDir;
using testing::WriteText;

// The blanks around the Label text belong to the value, so a reader that trimmed would fail the
// first case below.
const char* kLaunchd = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>  com.example.agent </string>
  <key>ProgramArguments</key>
  <array><string>/usr/local/bin/agent</string><string>--flag</string></array>
  <key>RunAtLoad</key><true/>
  <key>StartInterval</key><integer>300</integer>
  <key>Nested</key><dict><key>Inner</key><string>deep</string></dict>
</dict>
</plist>)";

TEST(Plist, ReadsKeyPathsFromXml) {
  TempDir t;
  WriteText(t / "a.plist", kLaunchd);
  // A path segment is a dictionary key or, inside an array, a zero-based index: ProgramArguments
  // has two elements, so .1 is the last and .2 is out of range. Going below a plain string, as
  // Label.0 does, also gives an empty result.
  struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"Label", "  com.example.agent "},
      {"ProgramArguments.0", "/usr/local/bin/agent"},
      {"ProgramArguments.1", "--flag"},
      {"ProgramArguments.2", ""},
      {"ProgramArguments.x", ""},
      {"ProgramArguments", ""},  // an array has no raw text
      {"RunAtLoad", "true"},
      {"StartInterval", "300"},
      {"Nested.Inner", "deep"},
      {"Missing", ""},
      {"Label.0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::PlistValue(t / "a.plist", c.key), c.want) << c.key;
}

TEST(Plist, BinaryAndBrokenFiles) {
  TempDir t;
  testing::WritePlist(t / "b.plist", {{"CFBundleIdentifier", "com.example.bin"}}, true);
  EXPECT_EQ(platform::PlistValue(t / "b.plist", "CFBundleIdentifier"), "com.example.bin");
  WriteText(t / "junk.plist", "this is not a property list at all");
  EXPECT_EQ(platform::PlistValue(t / "junk.plist", "Label"), "");
  WriteText(t / "empty.plist", "");
  EXPECT_EQ(platform::PlistValue(t / "empty.plist", "Label"), "");
  EXPECT_EQ(platform::PlistValue(t / "missing.plist", "Label"), "");
}

TEST(Bundle, InfoPlistPathAndValues) {
  EXPECT_EQ(platform::infoPlist("/Applications/Foo.app/"), "/Applications/Foo.app/Contents/Info.plist");
  EXPECT_EQ(platform::infoPlist("/Applications/Foo.app"), "/Applications/Foo.app/Contents/Info.plist");
  EXPECT_EQ(platform::infoPlist("/x/Info.plist"), "/x/Info.plist");

  TempDir t;
  testing::WritePlist(t / "Foo.app/Contents/Info.plist",
                      {{"CFBundleIdentifier", " com.example.foo\n"},
                       {"CFBundleShortVersionString", "2.1"},
                       {"CFBundleExecutable", "Foo"}});
  testing::WritePlist(t / "Bar.app/Contents/Info.plist", {{"CFBundleName", "Bar"}}, true);
  // Unlike the raw lookup of Label above, the identifier is trimmed: the leading blank and the
  // trailing newline are gone.
  EXPECT_EQ(platform::BundleID(t / "Foo.app"), "com.example.foo");
  EXPECT_EQ(platform::BundleVersion(t / "Foo.app/"), "2.1");
  EXPECT_EQ(platform::BundleExecutable(t / "Foo.app/Contents/Info.plist"), "Foo");
  // Bar.app has a readable plist but no identifier, and None.app has no plist; callers see the
  // same empty string.
  EXPECT_EQ(platform::BundleID(t / "Bar.app"), "");
  EXPECT_EQ(platform::BundleID(t / "None.app"), "");
}

}  // namespace
}  // namespace tarvolk
