/*
 * Reads single values from an application's property list: the named readers go through
 * BundleValue, which finds the list with infoPlist and trims what PlistValue returns.
 */
#include "platform/bundle.h"

#include "platform/plist.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::platform {

std::string AppName(std::string_view path) {
  std::string name = util::BaseName(path);
  if (util::EndsWith(name, ".app")) name.resize(name.size() - 4);
  return name;
}

std::string infoPlist(const std::string& path) {
  std::string p = path;
  // The slash has to go first: "X.app/" would fail the suffix test below and be taken for a plist.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (util::EndsWith(p, ".app")) return util::JoinPath(p, "Contents/Info.plist");
  return p;
}

std::string BundleValue(const std::string& path, const std::string& key) {
  return util::Trim(PlistValue(infoPlist(path), key));
}

std::string BundleID(const std::string& path) { return BundleValue(path, "CFBundleIdentifier"); }
std::string BundleVersion(const std::string& path) {
  return BundleValue(path, "CFBundleShortVersionString");
}
std::string BundleExecutable(const std::string& path) {
  return BundleValue(path, "CFBundleExecutable");
}

}  // namespace tarvolk::platform
