// The startup items of a Linux desktop: XDG autostart entries turned on and
// off by their Hidden key, and the user's systemd units through a fake
// systemctl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "inventory/desktop_entries.h"
#include "startup/startup.h"
#include "support/support.h"

namespace tarvolk::startup {
namespace {

using testing::FakeTools;
using testing::ReadText;
using testing::ScopedEnv;
using testing::WriteText;
using Calls = std::vector<std::vector<std::string>>;

// The columns are unit, state and preset. Only the second decides the state: backup.timer counts
// as disabled although its preset is enabled. The rows cover static and masked units, a template
// (its name ends in @) and a name that begins like an option.
constexpr const char* kUserUnits =
    "app-sync.service                 enabled         enabled\n"
    "backup.timer                     disabled        enabled\n"
    "dbus.service                     static          -\n"
    "gone.service                     masked          enabled\n"
    "worker@.service                  disabled        enabled\n"
    "-evil.service                    disabled        enabled\n";
// One unit for each state that matters at system level; just the two enabled ones, cron and
// getty@, are expected in the listing.
constexpr const char* kSystemUnits =
    "cron.service                     enabled         enabled\n"
    "getty@.service                   enabled         enabled\n"
    "apt-daily.service                static          -\n"
    "console-getty.service            disabled        disabled\n";

// A Linux home whose system configuration folders are two folders of the
// temporary tree, never the machine's /etc.
struct Desktop {
  testing::LinuxDesktop d;
  testing::TempDir etc;
  // Uses etc, so it must be declared after it. The order of the two folders matters: for the same
  // file name, xdg wins over xdg2.
  ScopedEnv dirs{"XDG_CONFIG_DIRS", etc / "xdg" + ":" + etc / "xdg2"};
  FakeTools tools;
  std::string user(const std::string& name) const { return d.h(".config/autostart/" + name); }
  std::string sys(const std::string& name) const { return etc / ("xdg/autostart/" + name); }
  std::string sys2(const std::string& name) const { return etc / ("xdg2/autostart/" + name); }
};

// The pointer refers into the caller's vector and is valid only as long as that is alive and
// unchanged. Null means no item has the path.
const Item* Find(const std::vector<Item>& items, const std::string& path) {
  for (const auto& it : items) {
    if (it.Path == path) return &it;
  }
  return nullptr;
}

// Leaves out the list-unit-files queries, so what remains are the calls that could alter a unit.
// An empty result shows that a test only read.
Calls Changes(const FakeTools& tools) {
  Calls out;
  for (auto& c : tools.Calls("systemctl")) {
    bool listing = false;
    for (const auto& a : c) listing = listing || a == "list-unit-files";
    if (!listing) out.push_back(c);
  }
  return out;
}

TEST(StartupLinux, ListsEntriesWithScopesAndStates) {
  Desktop t;
  testing::AddFakeSystemctl(t.tools, kUserUnits, kSystemUnits);
  // The program is expected to be alpha: env, the A=1 assignment, the folder and the arguments are
  // not part of it.
  WriteText(t.user("alpha.desktop"),
            "[Desktop Entry]\nName=Alpha\nExec=env A=1 /usr/bin/alpha --tray\n");
  WriteText(t.user("beta.desktop"), "[Desktop Entry]\nName=Beta (mine)\nExec=beta\nHidden=true\n");
  // Its content would do for an entry, but the name does not end in .desktop.
  WriteText(t.user("notes.txt"), "[Desktop Entry]\nName=Not an entry\n");
  WriteText(t.sys("beta.desktop"), "[Desktop Entry]\nName=Beta\nExec=beta\n");
  // The quoted path holds a space and must be taken as one word, giving gamma. There is no Hidden
  // key here; GNOME's own key alone turns the entry off.
  WriteText(
      t.sys("gamma.desktop"),
      "[Desktop Entry]\nName=Gamma\nExec=\"/opt/g a/gamma\"\nX-GNOME-Autostart-enabled=false\n");
  // Without a Name the label falls back to the file name less its ending.
  WriteText(t.sys("delta.desktop"), "[Desktop Entry]\nExec=delta\n");
  WriteText(t.sys2("delta.desktop"), "[Desktop Entry]\nName=Shadowed\nExec=other\n");
  WriteText(t.sys2("eps.desktop"), "[Desktop Entry]\nName=Eps\nExec=eps\nHidden=false\n");

  auto listing = Survey();
  EXPECT_TRUE(listing.Notes.empty());
  const auto& items = listing.Items;
  struct Want {
    std::string path, label, program, scope;
    bool on;
  } wants[] = {
      {t.user("alpha.desktop"), "Alpha", "alpha", "user", true},
      {t.user("beta.desktop"), "Beta (mine)", "beta", "user", false},
      {t.sys("gamma.desktop"), "Gamma", "gamma", "system", false},
      {t.sys("delta.desktop"), "delta", "delta", "system", true},
      {t.sys2("eps.desktop"), "Eps", "eps", "system", true},
  };
  for (const auto& w : wants) {
    const Item* it = Find(items, w.path);
    ASSERT_NE(it, nullptr) << w.path;
    EXPECT_EQ(it->Kind, "autostart");
    EXPECT_EQ(it->Label, w.label);
    EXPECT_EQ(it->Program, w.program);
    EXPECT_EQ(it->Scope, w.scope);
    EXPECT_EQ(it->State, w.on ? "enabled" : "disabled") << w.path;
    // The state text and the flag tell the same thing and must agree.
    EXPECT_EQ(it->Disabled, !w.on) << w.path;
    EXPECT_FALSE(it->Fixed);
  }
  EXPECT_EQ(Find(items, t.sys("beta.desktop")), nullptr);  // the user's file overrides it
  EXPECT_EQ(Find(items, t.sys2("delta.desktop")), nullptr);

  // A unit is fixed when it cannot be switched here: it is static, masked or a template, its name
  // is not allowed, or it belongs to the system.
  struct Unit {
    std::string path, kind, state;
    bool fixed;
  } units[] = {
      {"user:app-sync.service", "service", "enabled", false},
      {"user:backup.timer", "timer", "disabled", false},
      {"user:dbus.service", "service", "static", true},
      {"user:gone.service", "service", "masked", true},
      {"user:worker@.service", "service", "disabled", true},
      {"user:-evil.service", "service", "disabled", true},
      {"system:cron.service", "service", "enabled", true},
      {"system:getty@.service", "service", "enabled", true},
  };
  for (const auto& u : units) {
    const Item* it = Find(items, u.path);
    ASSERT_NE(it, nullptr) << u.path;
    EXPECT_EQ(it->Kind, u.kind);
    EXPECT_EQ(it->State, u.state);
    EXPECT_EQ(it->Fixed, u.fixed) << u.path;
    // The path is the scope, a colon and the unit: user:backup.timer gives backup.timer.
    EXPECT_EQ(it->Unit, u.path.substr(u.path.find(':') + 1));
  }
  // Only the system's enabled services are shown.
  EXPECT_EQ(Find(items, "system:apt-daily.service"), nullptr);
  EXPECT_EQ(Find(items, "system:console-getty.service"), nullptr);
  // 5 entries and 8 units make 13 items; an extra one, such as notes.txt, would show up here.
  EXPECT_EQ(items.size(), std::size(wants) + std::size(units));
  // Autostart entries come first and the only timer last.
  EXPECT_EQ(items.front().Kind, "autostart");
  EXPECT_EQ(items.back().Path, "user:backup.timer");

  // A unit's JSON has a unit key and no program key. ordered_json keeps the keys in the order they
  // were added, so the order is checked too.
  nlohmann::ordered_json j = *Find(items, "user:app-sync.service");
  EXPECT_EQ(j.dump(),
            R"({"path":"user:app-sync.service","label":"app-sync.service","scope":"user",)"
            R"("kind":"service","state":"enabled","unit":"app-sync.service","loaded":true,)"
            R"("disabled":false,"fixed":false})");
  EXPECT_TRUE(Changes(t.tools).empty());
}

TEST(StartupLinux, WithoutAServiceManagerOnlyTheEntriesAreListed) {
  Desktop t;
  WriteText(t.user("alpha.desktop"), "[Desktop Entry]\nName=Alpha\nExec=alpha\n");
  {
    // The user's units cannot be listed here. That costs one note and nothing else: the entry and
    // the system's enabled services still come through.
    testing::AddFakeSystemctl(t.tools, "", kSystemUnits, 1);
    auto listing = Survey();
    ASSERT_EQ(listing.Notes.size(), 1u);
    EXPECT_NE(listing.Notes[0].find("user's service manager"), std::string::npos)
        << listing.Notes[0];
    ASSERT_EQ(listing.Items.size(), 3u);  // the entry and the system's two services
    EXPECT_EQ(listing.Items[1].Path, "system:cron.service");
    EXPECT_EQ(listing.Items[2].Path, "system:getty@.service");
  }
  // The new PATH names a folder without a systemctl, so not even the fake is found. No unit is
  // listed, but entries are plain files and remain.
  ScopedEnv bare("PATH", t.tools.dir() + "/none");
  auto listing = Survey();
  ASSERT_EQ(listing.Notes.size(), 1u);
  EXPECT_NE(listing.Notes[0].find("systemctl was not found"), std::string::npos);
  ASSERT_EQ(listing.Items.size(), 1u);
  EXPECT_EQ(listing.Items[0].Label, "Alpha");
}

TEST(StartupLinux, UserEntryTurnedOffAndBackKeepsEveryOtherLine) {
  Desktop t;
  testing::AddFakeSystemctl(t.tools, "", "");
  // text is the file at the start, off what it holds once turned off, and on what it holds once
  // turned on again. An empty on means the original text must come back byte for byte.
  struct Case {
    std::string text, off, on;
  } cases[] = {
      // Hidden is added after the header; other groups and their keys,
      // comments, localised names and CRLF lines stay as they were.
      {"# made by hand\r\n[Desktop Entry]\r\nName=Sync\r\nName[de]=Abgleich\r\nExec=sync  "
       "--quiet\r\n"
       "\r\n[Desktop Action x]\r\nHidden=true\r\nExec=x\r\n",
       "# made by hand\r\n[Desktop Entry]\r\nHidden=true\r\nName=Sync\r\nName[de]=Abgleich\r\n"
       "Exec=sync  --quiet\r\n\r\n[Desktop Action x]\r\nHidden=true\r\nExec=x\r\n",
       ""},
      // An existing Hidden key is rewritten where it is.
      {"[Desktop Entry]\nName=Sync\n  Hidden = false\nExec=sync",
       "[Desktop Entry]\nName=Sync\nHidden=true\nExec=sync",
       "[Desktop Entry]\nName=Sync\nExec=sync"},
      // GNOME's own switch turns back on too.
      {"[Desktop Entry]\nName=Sync\nX-GNOME-Autostart-enabled=false\n",
       "[Desktop Entry]\nHidden=true\nName=Sync\nX-GNOME-Autostart-enabled=false\n",
       "[Desktop Entry]\nName=Sync\nX-GNOME-Autostart-enabled=true\n"},
  };
  for (const auto& c : cases) {
    const std::string path = t.user("sync.desktop");
    WriteText(path, c.text);
    // An uncommon mode, so that a rewrite giving the file default permissions would be noticed
    // below.
    chmod(path.c_str(), 0640);
    auto it = ByPath(path);
    ASSERT_TRUE(it) << it.error().message;
    ASSERT_TRUE(SetEnabled(*it, false));
    EXPECT_EQ(ReadText(path), c.off);
    EXPECT_TRUE(ByPath(path)->Disabled);
    // The item is read again because the first one still describes the file before it was turned
    // off. Turning on takes the Hidden line out instead of writing false, so the second case ends
    // without the line it began with.
    ASSERT_TRUE(SetEnabled(*ByPath(path), true));
    EXPECT_EQ(ReadText(path), c.on.empty() ? c.text : c.on);
    EXPECT_FALSE(ByPath(path)->Disabled);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // A file without the main group cannot be switched; it stays as it was.
  WriteText(t.user("odd.desktop"), "[Other]\nHidden=false\n");
  // The lookup accepts such a file; only the switch fails, as there is no group to put Hidden in.
  auto odd = ByPath(t.user("odd.desktop"));
  ASSERT_TRUE(odd);
  auto r = SetEnabled(*odd, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no [Desktop Entry] group"), std::string::npos);
  EXPECT_EQ(ReadText(t.user("odd.desktop")), "[Other]\nHidden=false\n");
  EXPECT_TRUE(Changes(t.tools).empty());
}

TEST(StartupLinux, SystemEntryTurnedOffByAUserCopy) {
  Desktop t;
  testing::AddFakeSystemctl(t.tools, "", "");
  const std::string text = "[Desktop Entry]\nType=Application\nName=Tracker\nExec=tracker\n";
  WriteText(t.sys("tracker.desktop"), text);
  // The system's file is read-only and must keep its text throughout. The switch is made by a file
  // of the same name in the user's folder, which takes precedence.
  chmod(t.sys("tracker.desktop").c_str(), 0444);

  auto it = ByPath(t.sys("tracker.desktop"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->Scope, "system");
  ASSERT_TRUE(SetEnabled(*it, false));
  EXPECT_EQ(ReadText(t.sys("tracker.desktop")), text);
  EXPECT_EQ(ReadText(t.user("tracker.desktop")),
            "[Desktop Entry]\nHidden=true\nType=Application\nName=Tracker\nExec=tracker\n");
  EXPECT_FALSE(ByPath(t.sys("tracker.desktop")));  // the user's copy is the entry now
  // Reread follows an item to the file that now stands for it, here from the system's path to the
  // user's copy.
  EXPECT_EQ(Reread(*it).Path, t.user("tracker.desktop"));
  auto copy = ByPath(t.user("tracker.desktop"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Scope, "user");
  EXPECT_TRUE(copy->Disabled);

  // Back on, the copy says nothing of its own and goes.
  ASSERT_TRUE(SetEnabled(*copy, true));
  // Without its Hidden line the copy equals the system's file, so it is deleted and the system's
  // entry is in force again.
  EXPECT_FALSE(testing::PathExists(t.user("tracker.desktop")));
  EXPECT_EQ(ReadText(t.sys("tracker.desktop")), text);
  EXPECT_FALSE(ByPath(t.sys("tracker.desktop"))->Disabled);

  // A user file that differs in more than Hidden stays, only switched.
  WriteText(t.user("tracker.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tracker\nExec=tracker --slow\nHidden=true\n");
  // The --slow argument makes this file differ from the system's even without Hidden, so deleting
  // it would lose the user's change.
  ASSERT_TRUE(SetEnabled(*ByPath(t.user("tracker.desktop")), true));
  EXPECT_EQ(ReadText(t.user("tracker.desktop")),
            "[Desktop Entry]\nType=Application\nName=Tracker\nExec=tracker --slow\n");
  EXPECT_EQ(ReadText(t.sys("tracker.desktop")), text);
}

TEST(StartupLinux, UnitsChangeThroughSystemctlOnly) {
  Desktop t;
  testing::AddFakeSystemctl(t.tools, kUserUnits, kSystemUnits);
  ASSERT_TRUE(SetEnabled(*ByPath("user:backup.timer"), true));
  ASSERT_TRUE(SetEnabled(*ByPath("user:app-sync.service"), false));
  // The -- ends the options, so whatever follows it is taken as a unit name.
  EXPECT_EQ(Changes(t.tools), (Calls{{"--user", "enable", "--", "backup.timer"},
                                     {"--user", "disable", "--", "app-sync.service"}}));

  // The message is compared as a prefix, so a refusal may go on with further advice.
  struct Refusal {
    std::string path, message;
  } refusals[] = {
      {"user:-evil.service", "unit name not allowed: \"-evil.service\""},
      {"system:cron.service",
       "system services are not changed here; an administrator runs: sudo systemctl enable "
       "cron.service"},
      {"user:dbus.service", "dbus.service is static: only enabled or disabled units"},
      {"user:gone.service", "gone.service is masked"},
      {"user:worker@.service", "worker@.service is a template"},
  };
  for (const auto& r : refusals) {
    auto it = ByPath(r.path);
    ASSERT_TRUE(it) << r.path;
    // Each refusal is decided before systemctl is asked to change anything; the count of two
    // further down proves it.
    auto set = SetEnabled(*it, true);
    ASSERT_FALSE(set) << r.path;
    EXPECT_TRUE(set.error().message.starts_with(r.message)) << set.error().message;
  }
  // NameRefusal looks at the name alone and gives nullopt when there is nothing against it.
  EXPECT_EQ(NameRefusal(*ByPath("user:-evil.service")), "unit name not allowed: \"-evil.service\"");
  EXPECT_EQ(NameRefusal(*ByPath("user:backup.timer")), std::nullopt);
  EXPECT_EQ(Changes(t.tools).size(), 2u);

  // A failing tool is reported with its words.
  t.tools.AddScript("systemctl", "echo 'Failed to enable unit: Access denied' >&2; exit 1");
  // The item is filled in by hand: the script above now fails for listings too, so ByPath could
  // not supply it.
  Item it;
  it.Kind = "service";
  it.Scope = "user";
  it.Unit = it.Label = "app-sync.service";
  it.State = "disabled";
  auto set = SetEnabled(it, true);
  ASSERT_FALSE(set);
  // The error holds the command, its exit status and what it wrote to stderr. The -- passed to the
  // tool is not shown.
  EXPECT_EQ(set.error().message,
            "systemctl --user enable app-sync.service: exit status 1: Failed to enable unit: "
            "Access denied");
}

TEST(StartupLinux, UnitNames) {
  // A template name is valid as a name; SetEnabled turns it down by a separate rule. Dots inside
  // the stem are fine, as in x.y.timer.
  for (const char* ok : {"a.service", "app-sync.service", "w@1.timer", "a_b:c.service", "x.y.timer",
                         "worker@.service"}) {
    EXPECT_TRUE(ValidUnit(ok)) << ok;
  }
  // The name needs a stem that does not start with a dash, no spaces, slashes, semicolons or line
  // ends, and a final .service or .timer in lower case. a.timer.x fails because only the last
  // ending counts.
  for (const char* bad : {"", ".service", "-x.service", "a b.service", "a;b.service", "a.socket",
                          "a/b.service", "a.service\n", "a.SERVICE", "--now.timer", "a.timer.x"}) {
    EXPECT_FALSE(ValidUnit(bad)) << bad;
  }
}

TEST(StartupLinux, NothingIsRemovedThroughThePrompt) {
  Desktop t;
  testing::AddFakeSystemctl(t.tools, "", "");
  // An osascript is provided so that a prompt, if one were attempted, would be recorded. On this
  // platform the removal is refused as kNotSystem before that.
  testing::AddShellOsascript(t.tools);
  WriteText(t.sys("tracker.desktop"), "[Desktop Entry]\nName=Tracker\nExec=tracker\n");
  auto r = RemovePrivileged(t.sys("tracker.desktop"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RemoveFailure::kNotSystem);
  EXPECT_TRUE(testing::PathExists(t.sys("tracker.desktop")));
  EXPECT_TRUE(t.tools.Calls("osascript").empty());
}

}  // namespace
}  // namespace tarvolk::startup
