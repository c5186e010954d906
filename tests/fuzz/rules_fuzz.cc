// Feeds arbitrary paths, categories, extra roots and home folders to the
// safety rules and checks what must hold for every input: an accepted path
// is absolute, lies under a root once cleaned, and is not protected; a
// refusal carries one of the three messages; a path the safety net lets
// through holds no core name in any letter case; CleanableIn agrees with
// its parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "clean/rules.h"
#include "model/model.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

using namespace tarvolk;

[[noreturn]] void Broken(const char* what, const std::string& path) {
  fprintf(stderr, "invariant broken: %s: %s\n", what, util::Quote(path).c_str());
  abort();
}

std::vector<std::string> Segments(const std::string& clean) {
  return util::Split(clean, '/');
}

// Input: one byte choosing the category, then fields separated by "\n":
// the path, a home folder (empty: a fixed one), then extra roots.
void Check(std::string_view data) {
  static const char* kCats[] = {"user-caches", "trash",       "custom",        "app-leftovers",
                                "startup-items", "uninstall-app", "uninstall-leftover",
                                "web-clean",   "privacy-data", "duplicates"};
  if (data.empty()) return;
  unsigned char sel = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  auto fields = util::Split(data, '\n');
  std::string path = fields[0];
  std::string category = sel < 200 ? kCats[sel % 10] : (fields.size() > 1 ? fields[1] : "");
  std::string home = fields.size() > 1 && !fields[1].empty() ? fields[1] : "/Users/fuzz";
  setenv("HOME", home.c_str(), 1);
  std::vector<std::string> extra(fields.begin() + std::min<size_t>(fields.size(), 2), fields.end());

  std::vector<std::string> roots = clean::Roots();
  roots.insert(roots.end(), extra.begin(), extra.end());
  auto v = clean::Validate(path, roots);
  std::string cleaned = util::CleanPath(path);
  if (v) {
    if (path.empty() || path[0] != '/') Broken("accepted a relative path", path);
    if (cleaned.empty() || cleaned[0] != '/') Broken("clean form not absolute", path);
    for (const auto& seg : Segments(cleaned)) {
      if (seg == "." || seg == "..") Broken("clean form keeps a dot step", path);
    }
    bool under = false;
    for (const auto& r : roots) under = under || util::UnderRoot(cleaned, r);
    if (!under) Broken("accepted outside every root", path);
    if (clean::isProtected(cleaned)) Broken("accepted a protected path", path);
    if (cleaned == util::CleanPath(util::Home())) Broken("accepted the home folder", path);
    if (!clean::Validate(cleaned, roots)) Broken("clean form judged differently", path);
    if (!clean::admittingRoot(cleaned, roots)) Broken("no admitting root", path);
  } else {
    const std::string& m = v.error().message;
    if (m != "not an absolute path: " + path && m != "protected path: " + path &&
        m != "path is outside allowed roots: " + path) {
      Broken("unexpected message", m);
    }
  }

  bool blocked = clean::blocksSystemSafety(path, category);
  if (!blocked) {
    bool high = model::HighRiskCategory(category);
    for (const auto& seg : Segments(cleaned)) {
      std::string lower = util::AsciiLower(seg);
      if (model::IsSystemCoreName(lower)) Broken("core name let through", path);
      if (high && (lower.starts_with("apple") || lower.find("com.apple") != std::string::npos)) {
        Broken("Apple component let through for a high-risk category", path);
      }
    }
    for (auto suffix : model::HomeProtectedSuffixes) {
      if (util::UnderRoot(cleaned, util::JoinPath(util::Home(), suffix))) {
        Broken("protected home folder let through", path);
      }
    }
  }
  if (clean::CleanableIn(path, category, extra) != (v.has_value() && !blocked)) {
    Broken("CleanableIn disagrees with its parts", path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
