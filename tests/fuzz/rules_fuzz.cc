// Feeds arbitrary paths, categories, extra roots and home folders to the
// safety rules and checks what must hold for every input: an accepted path
// is absolute, lies under a root once cleaned, is not protected, and holds
// neither the home, the Trash nor any protected location; a refusal carries
// one of the three messages; the judgement ignores letter case; a path the
// safety net lets through holds no core name in any letter case;
// CleanableIn agrees with its parts. A quarter of the inputs also point a
// cleaning root of a temporary home at a chosen place through a link and
// check that a dry run only counts items whose real place passes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "clean/executor.h"
#include "clean/rules.h"
#include "model/model.h"
#include "model/protection.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

using namespace tarvolk;

[[noreturn]] void Broken(const char* what, const std::string& path) {
  fprintf(stderr, "invariant broken: %s: %s\n", what, util::Quote(path).c_str());
  abort();
}

std::vector<std::string> Segments(const std::string& clean) { return util::Split(clean, '/'); }

// ASCII letters with their case swapped.
std::string SwapCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

// True when `path` is `place` or holds it, ignoring letter case.
bool Holds(const std::string& path, const std::string& place) {
  return util::UnderRoot(util::Lower(util::CleanPath(place)), util::Lower(path));
}

// The places an accepted path may neither be nor hold (holding the home
// holds its Trash and protected folders too), in both spellings of the
// Mac's system links.
std::vector<std::string> KeptPlaces() {
  const auto& t = model::ProtectedTables::Fixed();
  std::vector<std::string> out(t.below.begin(), t.below.end());
  out.insert(out.end(), t.exact.begin(), t.exact.end());
  out.insert(out.end(), t.homes_in.begin(), t.homes_in.end());
  std::string home = util::Home();
  out.push_back(home);
  out.push_back(util::JoinPath(home, "Library"));
  const std::pair<std::string, std::string> links[] = {
      {"/var", "/private/var"}, {"/etc", "/private/etc"}, {"/tmp", "/private/tmp"}};
  for (size_t i = 0, n = out.size(); i < n; i++) {
    for (const auto& [a, b] : links) {
      if (util::UnderRoot(out[i], a)) out.push_back(b + out[i].substr(a.size()));
      if (util::UnderRoot(out[i], b)) out.push_back(a + out[i].substr(b.size()));
    }
  }
  return out;
}

// A temporary home whose ~/Library/Logs is a link to a place the input
// picks; the item is below it. A dry run must count it only when its real
// place (the link's target joined with the rest) passes the rules.
void CheckRealPlace(unsigned char pick, const std::string& rest, const std::string& category) {
  static const std::string base = [] {
    char tmpl[] = "/tmp/rules-fuzz-XXXXXX";
    std::string b = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (const char* d : {"/home/Library/Mail/V10", "/home/.Trash/tarvolk-20200101-000000",
                          "/home/Library/Caches", "/elsewhere/x", "/Users/alice"}) {
      (void)util::MakeDirs(b + d, 0700);
    }
    return b;
  }();
  const std::string home = base + "/home";
  setenv("HOME", home.c_str(), 1);
  const std::string targets[] = {"/",
                                 "/dev",
                                 "/usr",
                                 "/etc",
                                 "/var",
                                 "/tmp",
                                 home,
                                 home + "/.Trash",
                                 home + "/Library",
                                 home + "/Library/Mail",
                                 home + "/Library/Caches",
                                 base,
                                 base + "/elsewhere",
                                 base + "/Users",
                                 "/proc/self"};
  const std::string& target = targets[pick % std::size(targets)];
  const std::string logs = home + "/Library/Logs";
  unlink(logs.c_str());
  if (symlink(target.c_str(), logs.c_str()) != 0) return;
  const std::string path = logs + "/" + rest;
  clean::Summary s =
      clean::Clean({model::Item{path, 1, 1, category, "", ""}}, clean::kShred, false, {});
  const std::string clean = util::CleanPath(path);
  if (s.Removed != 1 || !util::UnderRoot(clean, logs) || clean == logs) return;
  auto real_root = util::RealPath(logs);
  if (!real_root) return;
  const std::string real = util::JoinPath(*real_root, clean.substr(logs.size()));
  model::Protection prot = model::Protection::For(model::ProtectedTables::Fixed(), {home});
  if (model::IsProtectedIn(prot, real)) Broken("counted a protected real place", real);
  if (model::IsTrashIn(prot, real)) Broken("counted the Trash as a real place", real);
  if (clean::blocksWith(prot, real, category)) Broken("counted a real place the net holds", real);
}

// Input: one byte choosing the category, then fields separated by "\n":
// the path, a home folder (empty: a fixed one), then extra roots.
void Check(std::string_view data) {
  static const char* kCats[] = {"user-caches",        "trash",         "custom",
                                "app-leftovers",      "startup-items", "uninstall-app",
                                "uninstall-leftover", "web-clean",     "privacy-data",
                                "duplicates"};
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
    for (const auto& place : KeptPlaces()) {
      if (Holds(cleaned, place)) Broken("accepted a path holding a kept place", path);
    }
    for (const auto& homes : model::ProtectedTables::Fixed().homes_in) {
      if (util::Lower(util::DirName(cleaned)) == util::Lower(homes)) {
        Broken("accepted another user's home", path);
      }
    }
  } else {
    const std::string& m = v.error().message;
    if (m != "not an absolute path: " + path && m != "protected path: " + path &&
        m != "path is outside allowed roots: " + path) {
      Broken("unexpected message", m);
    }
  }

  if (clean::isProtected(path) != clean::isProtected(SwapCase(path))) {
    Broken("letter case changes the protection", path);
  }
  bool blocked = clean::blocksSystemSafety(path, category);
  if (blocked != clean::blocksSystemSafety(SwapCase(path), category)) {
    Broken("letter case changes the safety net", path);
  }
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
  if (sel % 4 == 0) CheckRealPlace(sel / 4, path, category);
}

}  // namespace

// The invariants below are those of the Mac's tables (homes under /Users,
// ~/Library/Mail protected), whatever system the fuzzer runs on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TARVOLK_PLATFORM", "macos", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
