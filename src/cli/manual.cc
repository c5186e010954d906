/*
 * Builds the whole tarvolk(1) page as one roff string and returns it; writing it to disk is left
 * to the caller. ManPage first checks that the prose tables cover the commands and categories the
 * program defines, then lets each section function render its part and joins the parts in page
 * order. Text reaches the page in two ways: plain prose passes through Roff exactly once, while
 * the raw string constants near the end are roff already and are appended as they are. Names,
 * flags and path lists are read from the program's tables, but the prose keyed by those names is
 * kept here by hand.
 */
#include "cli/manual.h"

#include <map>
#include <vector>

#include "clean/journal.h"
#include "clean/rules.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "maintenance/maintenance.h"
#include "model/model.h"
#include "model/protection.h"
#include "platform/places.h"
#include "report/report.h"
#include "scan/scan.h"
#include "smartclean/smartclean.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// What each command does beyond its flags, one paragraph per line.
const std::map<std::string_view, std::string_view>& commandText() {
  // Keyed by the command name as Commands() gives it. A new command needs an entry here, or
  // ManPage fails and names it; an entry whose command no longer exists is simply not printed. The
  // values are plain text: a line feed starts a new paragraph, and roff escapes must not be
  // written here, because Roff would print their backslashes literally. Being a local static, the
  // map is built on the first call and the returned reference stays valid until the program ends.
  static const std::map<std::string_view, std::string_view> text = {
      {"scan",
       "Scans the junk categories (all of them unless --cat names some) and prints what each "
       "holds, biggest first, with a TOTAL line. Read-only: nothing is changed. The custom rules "
       "and exclusions of the preferences file apply. Started without any argument, tarvolk runs "
       "this scan with its defaults."},
      {"clean",
       "Runs the same scan as scan and removes what it found. Without --apply it is a dry run: "
       "it prints what would be removed and changes nothing, whatever --shred says. With --apply "
       "every item passes the safety rules (see SAFETY) and is moved into this run's quarantine "
       "folder in the Trash, or, with --shred as well, deleted for good; then a summary line "
       "names the removed, failed and skipped items and the space freed. --limit only shortens "
       "the dry-run report.\n"
       "The trash category is the Trash itself: with --apply it is emptied permanently, earlier "
       "quarantine folders included, and a notice on standard error says how much that is "
       "first. Since every category is cleaned when --cat is not given, use --cat without trash "
       "to keep the Trash.\n"
       "When the preferences file exists but cannot be read as a whole, clean --apply refuses "
       "with status 1 and changes nothing."},
      {"trash",
       "Reports how much the Trash (~/.Trash) holds. It does not empty it, and it ignores the "
       "preferences."},
      {"restore",
       "Without a run, lists the quarantine runs that are still in the Trash, newest first: "
       "time, item count, size, how many items are still in place, and a few of their original "
       "paths. Given a run (or --last for the newest) it shows what would be put back; with "
       "--apply it moves the items back to their original places, or only the named paths and "
       "everything under a named folder. Nothing is ever replaced: an item whose original place "
       "is taken stays in quarantine and is reported as a conflict, and an item moved or "
       "changed by hand is reported, never guessed. Folders missing on the way back are "
       "recreated; none is followed through a link."},
      {"apps",
       "Lists the installed applications of /Applications, /System/Applications and "
       "~/Applications with their size, last use and bundle identifier. The optional filter "
       "keeps those whose name or bundle identifier contains it, ignoring ASCII letter case. "
       "--json always lists every application, whatever the filter."},
      {"large-files",
       "Lists the files below the folder that are at least --min-size MB, or, with --days, not "
       "modified for that many days whatever their size; largest first. Read-only."},
      {"space-lens",
       "Shows the biggest entries of a folder (the home folder when none is given) with their "
       "sizes and the folder's total; with --depth 2 also the entries one level down. "
       "Read-only."},
      {"duplicates",
       "Finds files of identical content below the folder (the folder argument wins over "
       "--dir) and prints them in groups with the space the extra copies take. The first file "
       "of each group is the one to keep; hard links to one file count once. Read-only: copies "
       "are removed from the dashboard."},
      {"privacy",
       "Reports the data the installed browsers keep, by kind: history, cookies, form data, "
       "sessions, caches and saved passwords. With --apply it removes the caches, and with "
       "--deep the history, cookies, sessions and form data too; saved passwords are reported "
       "but never removed. Removal goes into the quarantine unless --shred is given. Running "
       "browsers are named on standard error: quit them first."},
      {"uninstall",
       "Plans the removal of one application, named as in apps or given by the path of its "
       "bundle: the bundle and the support files, caches, preferences and other leftovers that "
       "belong to it; files shared with other applications are kept and named. Without --apply "
       "it prints the plan only. With --apply the bundle and its leftovers go into the "
       "quarantine, or are deleted for good with --shred. A running application stops the "
       "command with status 3 unless --force is given, which asks it to quit and goes on at "
       "once. --json prints the plan as JSON (ignored with --apply). Status 1 when no such "
       "application is installed. On Linux the application is named as in apps or by its "
       "desktop file; its data in the XDG folders, ~/.var/app and its autostart entry are "
       "planned; an AppImage or the user's own entry goes into the quarantine with them; a "
       "Flatpak of the user's installation or a Snap is removed with --apply by running "
       "flatpak uninstall --user -y ID or snap remove NAME, whose output is printed; for a "
       "system package or a Flatpak installed for every user the command to run yourself is "
       "printed, and --force sends a running application SIGTERM."},
      {"maintenance",
       "Runs maintenance tasks as the current user, in the order given (see MAINTENANCE "
       "TASKS); without --tasks every task that needs no administrator rights. Every name is "
       "checked before any task runs: an unknown one ends the command with status 2. A task "
       "that needs administrator rights runs only when tarvolk runs as root; otherwise it "
       "reports needs-sudo and the command line to run by hand. The exit status is 0 whatever "
       "the tasks' outcomes."},
      {"startup",
       "Lists the programs that start with the login or with the system, one per item: its "
       "state, scope, kind and name, then the program it runs and its path. On macOS these are "
       "the launchd jobs of ~/Library/LaunchAgents, /Library/LaunchAgents and "
       "/Library/LaunchDaemons; on Linux the XDG autostart entries (the user's, and the "
       "system's that no user file of the same name overrides) and the systemd services and "
       "timers of the user's service manager, with the system's enabled services shown only. "
       "--enable or --disable turns the item of that path (as listed; a unit as user:NAME) on "
       "or off and prints it read afresh; an item that cannot be changed (Apple's jobs, system "
       "daemons and services, static or masked units) is refused with status 1 and nothing "
       "runs. On Linux a user entry is turned off by Hidden=true in it and a system entry by a "
       "copy with Hidden=true in the user's autostart folder; the system's file never changes."},
      {"smartclean",
       "Shows the smart clean's settings and last result, changes them, or runs one cycle now "
       "in this process. --interval and --trash-mb change the setting only when 0 or more (the "
       "default, -1, leaves it); an interval of 0 stores 24. --off wins over --on. The schedule "
       "itself runs only while the dashboard runs (see SMART CLEAN). When the preferences file "
       "cannot be read as a whole, changes and --run refuse with status 1."},
      {"dashboard",
       "Serves the graphical interface, one page and its JSON API, on http://127.0.0.1:PORT "
       "until interrupted (Ctrl-C), and runs the smart clean's schedule meanwhile. It prints the "
       "address with its key (--open opens it): only a page that has the key, kept in a file "
       "only you can read (see FILES), may use the API. It listens on the loopback address only "
       "and answers only its own page: requests naming another host or coming from another "
       "origin are refused. Status 1 when the port cannot be taken or the key cannot be made."},
      {"completion",
       "Prints the completion script for bash, zsh or fish: commands, flags, category and "
       "task names (also after a comma), folders, and installed application names for "
       "uninstall. The installed scripts are the same text."},
      {"version", "Prints \"tarvolk\" and the version."},
      {"help", "Prints the usage text."},
  };
  return text;
}

// What each scan category holds.
const std::map<std::string_view, std::string_view>& categoryText() {
  // Keyed by the names in model::ScanCategories, with the Mac's paths. Each text follows the
  // category's report heading on the page, so it need not repeat the name. The two texts that end
  // in a colon, developer and photos-junk, introduce the path lists that categoriesSection adds
  // after them; a colon on another entry would announce a list that does not come.
  static const std::map<std::string_view, std::string_view> text = {
      {"user-caches", "Each entry of ~/Library/Caches."},
      {"system-caches", "Each entry of /Library/Caches."},
      {"user-logs", "Each entry of ~/Library/Logs."},
      {"system-logs", "Each entry of /Library/Logs."},
      {"developer", "Build products and package caches of developer tools:"},
      {"ios-backups", "iOS device backups in ~/Library/Application Support/MobileSync/Backup."},
      {"mail-junk", "Attachments Mail has saved in its Mail Downloads folder."},
      {"photos-junk", "Caches of the Photos application:"},
      {"trash",
       "The Trash (~/.Trash) as one item. Cleaning it empties it permanently, earlier "
       "quarantine folders included."},
      {"downloads-junk",
       "Installers and archives in ~/Downloads (.dmg, .pkg, .zip, .ipa, .apk, .exe, .msi, "
       ".sparseimage, .iso); with --days only those older than that many days."},
      {"app-leftovers",
       "Support files, caches, preferences and other files of applications that are no longer "
       "installed. Matched by name, so review them (marked [medium])."},
      {"startup-items",
       "Launch agents and daemons of other vendors in ~/Library/LaunchAgents, "
       "/Library/LaunchAgents and /Library/LaunchDaemons (marked [medium])."},
      {"saved-state", "Each entry of ~/Library/Saved Application State."},
      {"custom", "What the custom rules of the preferences file select."},
  };
  return text;
}

// Escapes every character of one line of text for roff.
std::string escapeLine(std::string_view line) {
  // Works on a single line because the check at the end looks only at the line's first character.
  // The input must not be escaped already: a second pass would turn \- into \e\-, which prints a
  // visible backslash.
  std::string out;
  std::string s = util::ValidUtf8(line);
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') {
        // A backslash starts a roff escape; \e prints the escape character itself.
        out += "\\e";
      } else if (c == '-') {
        // A plain hyphen may be set as a typographic hyphen, which breaks searching for a flag or
        // copying it from the page. The escaped form keeps it a minus.
        out += "\\-";
      } else if (c == '/' && i > 0 && s[i - 1] != '~') {
        // The added escape permits a line break without printing anything. "~/Library/Caches" gets
        // one after Library/ but none after "~/", and a slash that opens the line gets none
        // either. The test looks at the source text in s, not at out, so escapes already added do
        // not disturb it.
        out += "/\\:";  // long paths may break after a slash (not in "~/")
      } else {
        out += static_cast<char>(c);
      }
      i++;
      continue;
    }
    // The lead byte gives the length of the sequence and its low bits start the code point; each
    // further byte adds six bits. For C3 A9, n is 2 and cp starts as 3, then (3 << 6) | 0x29 gives
    // E9, written as \[u00E9]. The loop reads s[i + k] without a bounds test, so it depends on the
    // text being well-formed UTF-8.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += util::Format("\\[u%04X]", cp);
    i += n;
  }
  // A line that begins with a period or an apostrophe is read as a request and would vanish from
  // the page. The zero-width \& in front makes it text: ".deb files" becomes "\&.deb files".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A flag as a .TP entry: its name and value type, the help text and the
// default.
std::string flagEntry(const FlagInfo& f) {
  // The line after .TP is the tag and what follows is the indented body, so name and type share
  // one line and change fonts inline. The help text must come without a final period, since one is
  // added here. A flag top of type int with no listed default and the help "Entries shown" gives
  // the tag --top int and the body "Entries shown. Default: 0."
  std::string out = ".TP\n\\fB\\-\\-" + Roff(f.name) + "\\fR";
  if (!f.type.empty()) out += " \\fI" + Roff(f.type) + "\\fR";
  std::string def = f.def;
  if (def.empty()) {
    // FlagInfo leaves the default empty when it is zero, false or an empty string, so the word to
    // print is recovered from the type: "off" for a switch (no type), "0" for an int and "empty"
    // for a string.
    def = f.type.empty() ? "off" : f.type == "int" ? "0" : "empty";
  } else if (def == util::Quote(util::Home())) {
    // Without this the page would show the home folder of whoever builds it. String defaults
    // arrive quoted, so the home folder is quoted for the comparison too. Only an exact match is
    // replaced; a default below the home folder is printed as it is.
    def = "the home folder";
  }
  return out + "\n" + Roff(f.help) + ".\nDefault: " + Roff(def) + ".\n";
}

// Paragraphs of text, one per line of `text`.
std::string paragraphs(std::string_view text) {
  // Each paragraph ends with a line feed because a roff request counts only at the start of a
  // line; whatever is appended next can then open with one.
  std::string out;
  for (const auto& p : util::Split(text, '\n')) out += ".PP\n" + Roff(p) + "\n";
  return out;
}

// An indented list of labelled paths below the home folder.
std::string labelledPaths(const std::vector<scan::Labeled>& list) {
  // The paths in the list are relative to the home folder and get their "~/" here. .RS and .RE
  // must stay paired, or the entries that follow on the page would remain indented.
  std::string out = ".RS\n";
  for (const auto& [label, rel] : list) out += ".IP \\(bu 2\n" + Roff(label + ": ~/" + rel) + "\n";
  return out + ".RE\n";
}

// One subsection per command, in the order of Commands(): synopsis, aliases, prose, then flags.
// The flags come from CommandFlags, so a new flag appears here without an edit, while its
// explanation in the prose has to be added by hand.
std::string commandsSection() {
  std::string out = ".SH COMMANDS\n";
  for (const auto& c : Commands()) {
    out += ".SS " + Roff(c.name) + "\n";
    // A usage string must start with the command's own name, because only "tarvolk " is put before
    // it. A command without one falls back to its bare name.
    std::string synopsis = c.usage.empty() ? std::string(c.name) : std::string(c.usage);
    out += ".B tarvolk " + Roff(synopsis) + "\n.br\n";
    if (!c.aliases.empty()) {
      // The aliases are joined with commas into one plain string first and escaped once
      // afterwards.
      std::string also;
      for (auto a : c.aliases) also += (also.empty() ? "" : ", ") + std::string(a);
      out += "Also written: " + Roff(also) + ".\n";
    }
    // at() throws for an unknown key. ManPage has checked every command by the time this runs, so
    // keep that check ahead of this section.
    out += paragraphs(commandText().at(c.name));
    for (const auto& f : CommandFlags(c)) out += flagEntry(f);
  }
  return out;
}

// Walks model::ScanCategories, so the page keeps that order. The heading comes from report::Title,
// which ties the page to the words a report uses.
std::string categoriesSection() {
  std::string out =
      ".SH CATEGORIES\n"
      "The junk categories of scan and clean, in report order, with their report headings.\n";
  for (auto cat : model::ScanCategories) {
    std::string name(cat);
    out += ".TP\n.B " + Roff(name) + "\n" + Roff(report::Title(name)) + ". " +
           Roff(categoryText().at(cat)) + "\n";
    // These literals must match the category names; after a rename the comparison would quietly
    // fail and the page would lose the list its text announces.
    if (cat == "developer") out += labelledPaths(scan::developerPaths());
    if (cat == "photos-junk") out += labelledPaths(scan::photosPaths());
  }
  return out;
}

// Describes the Mac's tasks whatever system builds the page; linuxSection covers the others. The
// command lines are taken from the task table, so they follow a change there by themselves.
std::string tasksSection() {
  std::string out = ".SH MAINTENANCE TASKS\n";
  for (const auto& t : maintenance::MacTasks()) {
    out += ".TP\n.B " + Roff(t.Name) + "\n" + Roff(t.Desc) + ".";
    if (t.Sudo) out += " Needs administrator rights: runs only as root.";
    out += "\nRuns: ";
    // A task may hold several commands, each a list of words. The words are joined with spaces and
    // the commands with ", then ": {a, b} and {c} print as "a b, then c". The bold is set inline
    // because a .B request would need a line of its own and the comma would have to move with it.
    for (size_t i = 0; i < t.Commands.size(); i++) {
      std::string line;
      for (const auto& word : t.Commands[i]) line += (line.empty() ? "" : " ") + word;
      out += (i == 0 ? "" : ", then ") + ("\\fB" + Roff(line) + "\\fR");
    }
    out += ".\n";
  }
  return out;
}

// Kept apart from kFiles because it contains a number: the count of journals is formatted from
// clean::kMaxJournals, so the page follows that constant. It continues the FILES list and
// therefore has to come directly after kFiles. A literal percent sign added to this text would
// have to be doubled for Format.
std::string journalEntry() {
  return ".TP\n.I ~/Library/Application Support/tarvolk/journal/\n" +
         Roff(util::Format(
             "The quarantine journal: one file per quarantine folder, with a line for every item "
             "moved into it (its original path, size, category and identity), written before "
             "the item moves; tarvolk restore reads it. The journals of the %zu newest "
             "quarantine folders are kept, and one whose folder is gone (the Trash was emptied) "
             "is dropped.",
             clean::kMaxJournals)) +
         "\n";
}

// Only the category list is read from the program. The 10 minutes, the 24 hours and the 1 MB are
// typed into the prose below and must be edited along with the code that sets them.
std::string smartCleanSection() {
  std::string cats;
  for (const auto& c : smartclean::safeCats()) cats += (cats.empty() ? "" : ", ") + c;
  return ".SH SMART CLEAN\n" +
         paragraphs(
             "While the dashboard runs and the smart clean is on, it wakes every 10 minutes. "
             "When the Trash holds more than the Trash limit (smartclean --trash-mb), it empties "
             "the Trash permanently. When the interval (smartclean --interval, 24 hours unless "
             "set) has passed since the last run, it scans these categories, items of 1 MB and "
             "more, and moves what the safety rules allow into the quarantine: " +
             cats +
             ". The custom rules and exclusions of the preferences file apply; the result is "
             "recorded there and shown as a notification. smartclean --run runs one such cycle "
             "at once.");
}

// `path` with the home folder written as "~".
std::string tilde(const std::string& path) {
  const std::string home = util::Home();
  if (path == home) return "~";
  // The slash is part of the comparison so that a sibling with a longer name is left alone: with
  // the home /home/user, /home/user/x becomes ~/x and /home/user2/x stays whole.
  if (util::StartsWith(path, home + "/")) return "~" + path.substr(home.size());
  return path;
}

// Accepts a container of any string-like type that std::string can be built from, which lets the
// tables in the model be passed as they are. The prefix goes before each element: a and b with
// "~/" give "~/a, ~/b". The result is not escaped; the caller sends it through Roff with the
// sentence around it.
template <class List>
std::string commaList(const List& list, std::string_view prefix = "") {
  std::string out;
  for (const auto& v : list)
    out += (out.empty() ? "" : ", ") + std::string(prefix) + std::string(v);
  return out;
}

std::string safetySection() {
  // The roots are computed from the builder's home folder and then shortened by tilde, so that
  // folder does not show up in the printed list.
  std::vector<std::string> roots;
  // The page describes the Mac (LINUX says what differs), whatever system
  // writes it.
  for (const auto& r : platform::MacPlaces(util::Home()).roots) roots.push_back(tilde(r));
  // The three lists of this table fill the "must not be protected" sentence below: whole subtrees,
  // single paths, and the folders whose entries are users' homes. A path added to the table
  // appears on the page by itself; a new kind of rule needs new words.
  const auto& fixed = model::ProtectedTables::Fixed();
  // All of this is one argument to paragraphs, so the joined lists are escaped together with the
  // prose and must not contain line feeds, which would split the sentence into two paragraphs.
  return ".SH SAFETY\n" +
         paragraphs(
             "clean, uninstall, privacy and restore are dry runs unless --apply is given: they "
             "show what would change and touch nothing. smartclean --run cleans at once, into "
             "the quarantine.\n"
             "Applied, removal moves each item into the run's quarantine folder, "
             "~/.Trash/tarvolk-YYYYMMDD-HHMMSS/ (runs started in the same second share it), "
             "after writing where it came from in the journal; tarvolk restore puts it back "
             "from there, and the summary names the run. --shred deletes for good instead: the "
             "files are unlinked (not overwritten) and cannot be restored.\n"
             "Emptying the Trash (the trash category of clean --apply, and the smart clean's "
             "Trash limit) deletes its whole content permanently in either mode, the quarantine "
             "folders of earlier runs included; only the folder of a run still in progress is "
             "kept.\n"
             "Before anything is touched, every path passes fixed rules, judged both as written "
             "and where its links lead (below a cleaning root no link is followed). It must be "
             "absolute and lie inside a cleaning root: " +
             commaList(roots) +
             "; for clean also the folders of the custom rules, for privacy ~/Library, for "
             "uninstall ~/Library, /Library and the folder that holds the application. It must "
             "not be protected: at or below " +
             commaList(fixed.below) + "; exactly " + commaList(fixed.exact) +
             "; the home folder, its Library folder, another user's home (in " +
             commaList(fixed.homes_in) +
             "), or a folder that holds any of these. The Trash itself is only ever emptied, "
             "as the trash category. System-protected (SIP) paths are never touched.\n"
             "A safety net then holds back (counts as skipped) any path at or below " +
             commaList(model::HomeProtectedSuffixes, "~/") +
             ", any path with one of these names as a component, in any letter case: " +
             commaList(model::SystemCoreNames) + "; and, in the categories " +
             commaList(model::HighRiskCategories) +
             ", any path with a component that begins with \"apple\" or contains "
             "\"com.apple\".");
}

// What each scan category holds on a Linux desktop.
const std::map<std::string_view, std::string_view>& linuxCategoryText() {
  // Holds the categories of a Linux desktop only, so the Mac's ios-backups, mail-junk, photos-junk
  // and saved-state have no entry. Variables such as $XDG_CACHE_HOME stay as written, since the
  // page is for readers whose folders differ.
  static const std::map<std::string_view, std::string_view> text = {
      {"user-caches", "Each entry of $XDG_CACHE_HOME, except the developer caches."},
      {"system-caches",
       "The .deb files of /var/cache/apt/archives, apt's *.bin caches and the entries of "
       "/var/cache/dnf, /var/cache/pacman/pkg, /var/cache/man and /var/cache/fontconfig; an item "
       "this user may not remove says so."},
      {"user-logs",
       "Log files of $XDG_STATE_HOME (three levels deep) and ~/.xsession-errors with its old "
       "copy."},
      {"system-logs",
       "Rotated and compressed logs under /var/log; never a live log, never the systemd "
       "journal."},
      {"developer",
       "Caches of npm, Yarn, pnpm, pip, uv, Go, Cargo, Gradle, Maven, ccache, JetBrains and "
       "VS Code."},
      {"trash",
       "The home Trash ($XDG_DATA_HOME/Trash) and the Trash folders of mounted volumes; cleaning "
       "empties them permanently."},
      {"downloads-junk",
       "Installers in ~/Downloads (.deb, .rpm, .AppImage, .flatpakref, .run, .iso, .snap); with "
       "--days only those older than that many days."},
      {"app-leftovers",
       "Folders of $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME and ~/.var/app of "
       "applications that no installed desktop entry (including Flatpak's and Snap's) claims; "
       "tools on PATH and the desktop's own components never count (marked [medium])."},
      {"startup-items",
       "Autostart entries of $XDG_CONFIG_HOME/autostart and the user's own systemd unit files "
       "(marked [medium])."},
      {"custom", "What the custom rules of the preferences file select."},
  };
  return text;
}

// What each maintenance task runs on a Linux desktop.
const std::map<std::string_view, std::string_view>& linuxTaskText() {
  // Unlike the Mac's tasks, whose command lines are printed from the task table, these are
  // described by hand. A changed command therefore has to be changed here as well: the check in
  // linuxSection notices a missing name but not an outdated text.
  static const std::map<std::string_view, std::string_view> text = {
      {"flush-dns", "resolvectl flush-caches"},
      {"rebuild-font-cache", "fc-cache -r"},
      {"refresh-app-databases",
       "update-desktop-database $XDG_DATA_HOME/applications and update-mime-database "
       "$XDG_DATA_HOME/mime, each where its folder exists"},
      {"clear-thumbnails",
       "nothing: the entries of $XDG_CACHE_HOME/thumbnails move into the quarantine"},
      {"vacuum-user-journal", "journalctl --user --vacuum-time=2weeks"},
      {"vacuum-system-journal", "journalctl --vacuum-time=2weeks (administrator)"},
      {"clean-package-cache",
       "the first found of apt-get clean, dnf clean packages and pacman -Sc --noconfirm "
       "(administrator)"},
  };
  return text;
}

// Returns a Result because its category and task lists are checked while they are printed, each
// name just before its at() lookup. A missing text ends the build of the page with a message that
// names the entry, where at() alone would throw.
Result<std::string> linuxSection() {
  std::string out =
      ".SH LINUX\n" +
      paragraphs(
          "On Linux, or wherever TARVOLK_PLATFORM=linux is set, tarvolk follows the places of a "
          "Linux desktop: the XDG base folders (XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, "
          "XDG_STATE_HOME, each ~/.cache, ~/.config, ~/.local/share or ~/.local/state when "
          "unset or relative) and ~/.var/app are its cleaning roots, and removal goes into the "
          "freedesktop.org Trash of each item's volume, with a .trashinfo the file manager "
          "reads; tarvolk restore puts items back from there. The preferences file is "
          "$XDG_CONFIG_HOME/tarvolk/prefs.json and the application's data (journal, dashboard "
          "key, icons) is in $XDG_DATA_HOME/tarvolk. tarvolk never raises its rights there: a "
          "task or removal that needs an administrator prints the command to run with sudo.\n"
          "The categories on Linux:");
  // Only the category list of the result is used, so the home folder and the empty XDG folders
  // given here are arbitrary and do not reach the page.
  for (auto cat : platform::LinuxPlaces("/home/user", platform::XdgDirs{}).categories) {
    if (!linuxCategoryText().contains(cat)) {
      return Fail("manual: no Linux text for the category " + util::Quote(cat));
    }
    out += ".TP\n.B " + Roff(std::string(cat)) + "\n" + Roff(linuxCategoryText().at(cat)) + "\n";
  }
  // Appended without Roff, because it contains requests and the quote escapes \(lq and \(rq, whose
  // backslashes Roff would print. Hyphens added to this text have to be escaped by hand.
  out +=
      ".PP\nThe maintenance tasks on Linux (a task whose program is missing reports "
      "\\(lqunavailable\\(rq and runs nothing):\n";
  // Name and description come from the task table, also with empty XDG folders, and the command
  // text comes from linuxTaskText. The tasks' own command lists are not read here.
  for (const auto& t : maintenance::linuxTasks(platform::XdgDirs{})) {
    if (!linuxTaskText().contains(t.Name)) {
      return Fail("manual: no Linux text for the task " + util::Quote(t.Name));
    }
    out += ".TP\n.B " + Roff(t.Name) + "\n" + Roff(t.Desc) +
           ". Runs: " + Roff(linuxTaskText().at(t.Name)) + ".\n";
  }
  return out;
}

// Finished roff, appended without Roff, so new text must bring its own escapes: \- for a hyphen in
// a path or flag, \(dq for a double quote. A closing parenthesis followed directly by a double
// quote would end the raw string. The text starts with .TP right after the opening parenthesis and
// ends with a line feed, because a request must begin its line and journalEntry adds the next one.
// In .BR the arguments alternate between bold and roman and are joined without spaces, which sets
// the semicolon tight against the command name.
constexpr std::string_view kFiles =
    R"(.TP
.I ~/Library/Application Support/tarvolk/prefs.json
The preferences: custom rules, exclusions and the smart clean's settings and last results
(the scheduler keeps its state here). Written by the dashboard and by
.BR "tarvolk smartclean" ;
read afresh by every command that scans.
A custom rule such as
\fB{\(dqpath\(dq: \(dq~/Exports\(dq, \(dqmin_days\(dq: 30, \(dqmin_mb\(dq: 100}\fR
makes each entry of that folder junk of the custom category once it passes the thresholds;
an exclusion (\fB\(dqexcludes\(dq: [\(dq~/Library/Caches/com.keep\(dq]\fR) keeps a path and the folders
that hold it out of every scan.
Rules on protected locations and paths that are not absolute are ignored with a warning.
.TP
.I ~/Library/Application Support/tarvolk/prefs.lock
Serialises changes of the preferences between processes.
.TP
.I ~/Library/Application Support/tarvolk/dashboard\-token
The dashboard's key (mode 0600), kept across starts so an open page stays valid; delete it
to have the next start choose a new one.
.TP
.I ~/Library/Application Support/tarvolk/icons/
The dashboard's cache of application icons.
.TP
.I ~/Library/Application Support/tarvolk/sysavail.json
Free space as the system reports it, written by a desktop wrapper; read only.
.TP
.I ~/.Trash/tarvolk\-YYYYMMDD\-HHMMSS/
The quarantine folder of one clean run.
Launch agents removed from the dashboard go to the Trash under a name that starts the same way.
.TP
.I $TMPDIR/tarvolk\-uninstall.sh
The script the dashboard writes when asked to uninstall its own application bundle.
)";

// Raw roff under the same rules as kFiles. The .I lines stand in the middle of a sentence: roff
// fills them into the running text, so the fallback value is set in italics without ending the
// paragraph. In the .BR line the quoted arguments are the roman separators between the bold
// variable names.
constexpr std::string_view kEnvironment =
    R"(.TP
.B HOME
The home folder; every ~ above is this folder.
.I /Users/unknown
when unset or empty.
.TP
.B TARVOLK_CLOUD_URL
Replaces the base address of the cloud service that the dashboard asks for the release
record and the donation list (used as written).
.TP
.B TARVOLK_DONATE_URL
The donation page the dashboard links to; none when unset.
.TP
.B TMPDIR
Where the dashboard writes its self-uninstall script;
.I /tmp
when unset.
.TP
.B PATH
Where the system tools tarvolk runs are found.
.TP
.BR https_proxy ", " no_proxy ", ..."
The proxy settings of the two requests to the cloud service.
)";

// Raw roff. These numbers are a promise to scripts, so a command that gains a new way to fail
// should be added under its status. The 2 for a bad flag or value is what FlagSet::Parse returns
// after an error; -h makes it return 0.
constexpr std::string_view kExitStatus =
    R"(.TP
.B 0
The command ran to its end, also when some items could not be removed or restored (they are
listed on standard error).
.TP
.B 1
The dashboard could not listen on its port or make its key;
.B uninstall
found no such application;
.B restore
found no such run, found its quarantine folder in use, or no item of it at or below a named
path;
.B clean \-\-apply
refused, or a
.B smartclean
change or run refused or failed, because the preferences file could not be read as a whole
or written.
.TP
.B 2
A usage error: unknown command, bad flag or value, unknown category or task name, missing
argument.
.TP
.B 3
.B uninstall
found the application running and
.B \-\-force
was not given.
)";

// Raw roff in pairs: a tag line with the command, then its explanation. Flags stand before the
// folder in the space-lens example because the flag parser stops at the first positional argument.
// The uninstall example switches fonts inline, with \(dq for the quotes the shell needs around a
// name with spaces.
constexpr std::string_view kExamples =
    R"(.TP
.B tarvolk
Smart scan of every category, read-only.
.TP
.B tarvolk scan \-\-cat user\-caches,developer \-\-min\-size 0
Everything in two categories, whatever its size.
.TP
.B tarvolk clean \-\-cat user\-caches,user\-logs
What a clean of two categories would remove (a dry run).
.TP
.B tarvolk clean \-\-cat user\-caches,user\-logs \-\-apply
The same, moved into the quarantine.
.TP
.B tarvolk space\-lens \-\-top 10 ~/Library
The ten biggest entries of ~/Library: flags come before the folder.
.TP
.B tarvolk restore \-\-last \-\-apply
Puts back what the newest clean moved into the quarantine.
.TP
\fBtarvolk uninstall \-\-apply \(dqVisual Studio Code\(dq\fR
An application and its leftovers, into the quarantine.
.TP
.B tarvolk maintenance \-\-tasks flush\-dns,verify\-disk
Two maintenance tasks.
.TP
.B tarvolk smartclean \-\-on \-\-interval 12
A full clean every 12 hours while the dashboard runs.
.TP
.B source <(tarvolk completion bash)
Completion in the running bash.
)";

}  // namespace

// The one way for plain text onto the page. Lines are escaped separately, so the check for a
// leading period or apostrophe applies to each of them, and are then joined again with line feeds.
// Call it once per piece of text, before adding any requests or font changes, since it would make
// those visible as text.
std::string Roff(std::string_view s) {
  std::string out;
  for (const auto& line : util::Split(s, '\n')) {
    out += (out.empty() ? "" : "\n") + escapeLine(line);
  }
  return out;
}

// The checks come first because commandsSection and categoriesSection look their texts up with
// at(), which throws on a missing key. Here the same gap becomes an error that names the command,
// and the caller can print it and stop the build.
Result<std::string> ManPage() {
  for (const auto& c : Commands()) {
    if (!commandText().contains(c.name)) {
      return Fail("manual: no section for the command " + util::Quote(c.name));
    }
  }
  // The same check for the categories. It covers the Mac's texts only; the Linux ones are checked
  // against their own list in linuxSection.
  for (auto cat : model::ScanCategories) {
    if (!categoryText().contains(cat)) {
      return Fail("manual: no section for the category " + util::Quote(cat));
    }
  }
  // Rendered before the page is put together because it is the one section that can fail. The
  // value is read with *linuxPart further down, which is valid only after this test.
  auto linuxPart = linuxSection();
  if (!linuxPart) return linuxPart;
  // .TH has to come before the other macros; just comment lines may precede it. Its arguments are
  // title, section, date, source and manual name. The date is left empty, so the page does not
  // change with the day it is built. TARVOLK_VERSION must be a string literal, since it is joined
  // to its neighbours by the compiler.
  std::string out =
      ".\\\" tarvolk(1), written by tarvolk_docs from the program's command and flag tables\n"
      ".\\\" and the texts of src/cli/manual.cc.\n"
      ".TH TARVOLK 1 \"\" \"tarvolk " TARVOLK_VERSION
      "\" \"User Commands\"\n"
      // Paths and flags are long words: no hyphenation, no stretched lines.
      ".nh\n"
      ".ad l\n";
  // The sections are appended in the order the reader sees them. Each part ends with a line feed
  // so that the next .SH starts its own line. COMMANDS to LINUX bring their headings along, while
  // FILES, ENVIRONMENT, EXIT STATUS and EXAMPLES get theirs here because their constants hold only
  // the lists. The number 14 in the description is typed by hand and has to follow
  // model::ScanCategories.
  out +=
      ".SH NAME\n"
      "tarvolk \\- disk cleaning and system care for macOS and Linux\n"
      ".SH SYNOPSIS\n"
      ".B tarvolk\n"
      ".br\n"
      ".B tarvolk\n"
      ".I command\n"
      ".RI [ flags ]\n"
      ".RI [ argument ]\n"
      ".SH DESCRIPTION\n" +
      paragraphs(
          "tarvolk finds reclaimable space in 14 junk categories and removes what you choose "
          "through fixed safety rules: by default into a quarantine folder in your Trash, "
          "permanently only in the cases you choose (--shred, cleaning the trash category, "
          "which clean --apply includes when --cat is not given, and the smart clean's Trash "
          "limit; see SAFETY). It also uninstalls applications with their "
          "leftovers, finds large, old and duplicate files, shows what fills a folder, cleans "
          "browser data, runs maintenance tasks, and cleans on a schedule (the smart clean). "
          "It targets macOS and Linux desktops: the paths below are the Mac's, and LINUX says "
          "what differs on Linux.\n"
          "The first argument names the command. Flags follow it, written with one or two "
          "dashes (-json, --json); a value comes as the next argument or after \"=\" "
          "(--cat=trash); integers may be written 0x1f, 0o17, 017 or 0b101. Flags are read "
          "only up to the first argument that is not a flag (or \"--\"): flags written after "
          "the folder or application are not read, and tarvolk names them in a notice on "
          "standard error. -h after a command lists its flags. Sizes in MB are multiples of "
          "2^20 bytes; a minimum of 0 means none.\n"
          "Text reports print sizes in steps of 1024 and shorten the home folder to ~; --json "
          "prints indented JSON with full paths instead.") +
      commandsSection() + categoriesSection() + tasksSection() + safetySection() +
      smartCleanSection() + *linuxPart + ".SH FILES\n" + std::string(kFiles) + journalEntry() +
      ".SH ENVIRONMENT\n" + std::string(kEnvironment) + ".SH EXIT STATUS\n" +
      std::string(kExitStatus) + ".SH EXAMPLES\n" + std::string(kExamples) +
      ".SH SEE ALSO\n"
      "The README in the documentation folder (share/doc/tarvolk) describes the dashboard "
      "and its API.\n";
  return out;
}

}  // namespace tarvolk::cli
