// Values of an application bundle's property list, read in-process.
#pragma once

#include <string>

namespace tarvolk::util {

// The property list of a bundle: one trailing "/" removed; "X.app" gives
// "X.app/Contents/Info.plist", any other path is taken as a plist already.
std::string infoPlist(const std::string& path);

// CFBundleIdentifier, CFBundleShortVersionString, CFBundleExecutable of the
// bundle or plist at `path`, trimmed; empty when unknown. Thread-safe.
std::string BundleID(const std::string& path);
std::string BundleVersion(const std::string& path);
std::string BundleExecutable(const std::string& path);

}  // namespace tarvolk::util
