// Desktop services: notifications, opening addresses and files, AppleScript.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "util/error.h"
#include "util/exec.h"

namespace tarvolk::platform {

// Runs one AppleScript text: `osascript -e SCRIPT`. With merge, standard
// error is captured with standard output. Fails where osascript is missing.
util::ExecResult RunAppleScript(const std::string& script, bool merge = false);

// Runs an AppleScript of several lines: `osascript -e LINE -e LINE...`
// (osascript joins them with line breaks). Fails where osascript is missing.
util::ExecResult RunAppleScript(const std::vector<std::string>& lines);

// True when an osascript outcome means the password dialog was dismissed:
// "User canceled" or "(-128)" in the captured text, or "-128" in the error.
bool PromptDismissed(const std::string& output, const std::string& error);

// Shows a notification; the outcome is ignored. macOS: `osascript -e` with
// `applescript` (the "display notification" text the caller built). Linux:
// `notify-send TITLE MESSAGE` when the tool is there, else nothing.
void Notify(const std::string& title, const std::string& message, const std::string& applescript,
            Os os = CurrentOs());

// The AppleScript that runs `command` with /bin/sh as the administrator once
// the user has given a password at the prompt: `do shell script "COMMAND"
// with administrator privileges with prompt "PROMPT"`, both quoted as
// AppleScript literals.
std::string AdminShellScript(const std::string& command, const std::string& prompt);

// The AppleScript "display notification" text with message and title quoted.
std::string NotifyScript(const std::string& title, const std::string& message);

// Notify with the script above for the running system.
void Notify(const std::string& title, const std::string& message);

// Opens an address or a file with the desktop's default handler: `open` on
// macOS, `xdg-open` on Linux (never `open` there: it can be another program).
util::ExecResult OpenTarget(const std::string& target, Os os = CurrentOs());

// Opens an address with the same tool as OpenTarget but without waiting for
// it (xdg-open can stay for the browser's lifetime): started detached, its
// output discarded. The error is the start failure only.
Result<void> OpenDetached(const std::string& target, Os os = CurrentOs());

// Shows a file in the file manager: `open -R PATH` on macOS. On Linux the
// file manager's D-Bus ShowItems (`gdbus` RevealCall) selects it where the
// session has such a file manager; else the folder holding it is opened
// with `xdg-open`.
util::ExecResult RevealFile(const std::string& path, Os os = CurrentOs());

// The arguments of `gdbus` that ask the session's file manager to show
// `path` (absolute) selected: ShowItems with its file: address. Pure.
std::vector<std::string> RevealCall(const std::string& path);

}  // namespace tarvolk::platform
