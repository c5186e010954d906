// Values of an application bundle's property list, read in-process.
#pragma once

#include <string>
#include <string_view>

namespace tarvolk::platform {

// The application's name from its bundle path: the last path component
// (trailing "/" ignored) less one trailing ".app", case kept:
// "/Applications/Visual Studio Code.app" -> "Visual Studio Code".
std::string AppName(std::string_view path);

// The property list of a bundle: one trailing "/" removed; "X.app" gives
// "X.app/Contents/Info.plist", any other path is taken as a plist already.
std::string infoPlist(const std::string& path);

// The value of `key` in the property list of the bundle or plist at `path`,
// trimmed; empty when unknown. Thread-safe.
std::string BundleValue(const std::string& path, const std::string& key);

// CFBundleIdentifier, CFBundleShortVersionString, CFBundleExecutable of the
// bundle or plist at `path`, trimmed; empty when unknown. Thread-safe.
std::string BundleID(const std::string& path);
std::string BundleVersion(const std::string& path);
std::string BundleExecutable(const std::string& path);

}  // namespace tarvolk::platform
