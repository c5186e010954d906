// The applications a Linux desktop knows: the desktop entries (*.desktop
// files) of the XDG data folders, Flatpak's and Snap's exports included.
// Only the keys of the main group that tell which application an entry
// starts are read. Reads the disk where a function says so; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::inventory {

// One desktop entry: its id (the file name less ".desktop", with the names
// of sub-folders joined by "-") and the keys of its [Desktop Entry] group
// (Name unlocalised; its translations in Names, by locale as written in
// the key: "de", "pt_BR", "sr@latin").
struct DesktopEntry {
  std::string Id, Name, Exec, TryExec, Icon, WmClass;
  bool Hidden = false;
  bool AutostartOff = false;  // X-GNOME-Autostart-enabled=false
  bool NoDisplay = false;
  std::string Type;                          // "Application", "Link", "Directory"...
  std::map<std::string, std::string> Names;  // Name[LOCALE] values
  std::string SnapName;                      // X-SnapInstanceName: the snap that exports it
  std::string FlatpakId;                     // X-Flatpak: the Flatpak application it starts
  std::string AppImageVersion;               // X-AppImage-Version, written by AppImage tools
  std::string File;                          // the file it was read from (set by readers of files)
  bool operator==(const DesktopEntry&) const = default;
};

// The entry of a desktop file's text: the keys of its [Desktop Entry] group
// only (comments and other groups are skipped).
DesktopEntry ParseDesktopEntry(std::string_view text, std::string id);

// The desktop file's text with `key` of its [Desktop Entry] group set to
// `value`: the key's lines rewritten in place (its line ending kept), or a
// new line right after the group's header when the key is absent. Every
// other line keeps its bytes; a text without that group comes back as it
// was.
std::string SetDesktopKey(std::string_view text, std::string_view key, std::string_view value);

// The text without the lines of `key` in its [Desktop Entry] group; every
// other line keeps its bytes.
std::string DropDesktopKey(std::string_view text, std::string_view key);
// The entry's name for the locale `lang` ("zh_CN", "de_DE.UTF-8",
// "sr@latin"), looked up as the desktop entry rules say: lang_COUNTRY@MODIFIER,
// lang_COUNTRY, lang@MODIFIER, lang (encoding ignored); the unlocalised
// Name when none is there or `lang` is empty. Pure.
std::string LocalName(const DesktopEntry& e, std::string_view lang);

// The base name of the program an Exec (or TryExec) value runs: its first
// word, unquoted, without its folder; "env" and its VAR=value words are
// skipped, and "flatpak run ID" gives ID. Empty when there is none.
std::string ExecProgram(std::string_view exec);

// The program an Exec value runs as written there (its first word,
// unquoted, "env" and its VAR=value words skipped): an absolute path or a
// name looked up on PATH. Empty when there is none or it is "flatpak".
std::string ExecPath(std::string_view exec);

// The installed desktop entries of `dirs` (and of their sub-folders, one
// level deep), each with its File: the first entry of an id wins, and a
// Hidden one hides the id from the folders after it. Unreadable folders
// and files give nothing. Reads the disk.
std::vector<DesktopEntry> InstalledDesktopEntries(const std::vector<std::string>& dirs);

}  // namespace tarvolk::inventory
