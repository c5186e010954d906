/*
 * Turns a bundle or plist path into one trimmed property list value. The three public readers
 * differ only in the key they hand to Key, which resolves the path through infoPlist on each call.
 */
#include "util/bundle.h"

#include "platform/plist.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::util {

std::string infoPlist(const std::string& path) {
  std::string p = path;
  // Otherwise "X.app/" would fail the suffix test below and be taken as a plist.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (EndsWith(p, ".app")) return JoinPath(p, "Contents/Info.plist");
  return p;
}

namespace {
std::string Key(const std::string& path, const char* key) {
  return Trim(platform::PlistValue(infoPlist(path), key));
}
}  // namespace

std::string BundleID(const std::string& path) { return Key(path, "CFBundleIdentifier"); }
std::string BundleVersion(const std::string& path) {
  return Key(path, "CFBundleShortVersionString");
}
std::string BundleExecutable(const std::string& path) { return Key(path, "CFBundleExecutable"); }

}  // namespace tarvolk::util
