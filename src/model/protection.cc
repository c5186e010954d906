/*
 * Decides which paths must not be removed. Protection::For turns a fixed table and the home
 * folders into lists of case-folded paths, adding the second spelling of places reached through a
 * system link. The query functions fold the path they are given and compare it with those lists,
 * so they expect it to be cleaned already. AdmitsNothingIn joins the three tests: protected
 * places, trash folders and the safety net of names and home folders.
 */
#include "model/protection.h"

#include "model/model.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::model {

namespace {

// `entry` lower-cased, and again in its other spelling when it lies at or
// below one side of a system link.
void addSpellings(const ProtectedTables& t, const std::string& entry,
                  std::vector<std::string>& out) {
  if (entry.empty()) return;
  std::string clean = util::CleanPath(entry);
  out.push_back(util::FoldName(clean));
  // Works in both directions: with the link /var to /private/var, "/var/root" also adds
  // "/private/var/root", and "/private/var/db" also adds "/var/db".
  for (const auto& [link, target] : t.links) {
    for (const auto& [from, to] : {std::pair{link, target}, std::pair{target, link}}) {
      if (util::UnderRoot(clean, from)) {
        out.push_back(util::FoldName(util::JoinPath(to, clean.substr(from.size()))));
      }
    }
  }
}

// True when `lp`, below the protected `entry`, lies in a folder the entry
// does not cover (a cache or log folder of "/var").
bool carvedOut(const Protection& p, std::string_view lp, std::string_view entry) {
  // The exception must lie strictly inside the entry, so it lifts only entries above it.
  // "/var/log" frees "/var/log/x" from "/var", but not "/var/log/journal/x" from
  // "/var/log/journal".
  for (const auto& e : p.below_except) {
    if (e.size() > entry.size() && util::UnderRoot(e, entry) && util::UnderRoot(lp, e)) return true;
  }
  return false;
}

}  // namespace

// Paths in `below` are protected with their contents, those in `exact` only as themselves and
// through the folders that hold them. The table is built once, on first use, and shared by
// reference.
const ProtectedTables& ProtectedTables::Fixed() {
  static const ProtectedTables t = {
      .below = {"/System", "/bin", "/sbin", "/usr/bin", "/usr/lib", "/usr/libexec", "/usr/sbin",
                "/private/var/db", "/private/etc", "/etc", "/dev", "/Volumes/Recovery"},
      .exact = {"/", "/Users", "/Library", "/Applications", "/var", "/etc", "/tmp", "/var/root",
                "/root"},
      .homes_in = {"/Users", "/home"},
      .links = {{"/var", "/private/var"}, {"/etc", "/private/etc"}, {"/tmp", "/private/tmp"}},
  };
  return t;
}

// "/var/cache" and "/var/log" stand in both `exact` and `below_except`: what they contain is open,
// while the two folders themselves stay protected.
const ProtectedTables& ProtectedTables::FixedLinux() {
  static const ProtectedTables t = {
      .below = {"/bin",        "/boot",   "/dev", "/etc",  "/lib",  "/lib32",
                "/lib64",      "/libx32", "/opt", "/proc", "/root", "/run",
                "/sbin",       "/srv",    "/sys", "/usr",  "/var",  "/var/log/journal",
                "/lost+found", "/snap"},
      .exact = {"/", "/home", "/media", "/mnt", "/tmp", "/var/cache", "/var/log"},
      .homes_in = {"/home"},
      .links = {},
      .below_except = {"/var/cache", "/var/log"},
      // Firefox's profiles folders as wholes (what holds them too): the
      // privacy cleaner removes single files inside a profile, never a
      // profile or its saved passwords.
      .home_exact = {".mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox",
                     "snap/firefox/common/.mozilla/firefox"},
      .home_trash = {},
      .home_protected = {".ssh", ".gnupg", ".pki", ".password-store", ".local/share/keyrings",
                         ".thunderbird", ".local/share/evolution"},
      .trash = {},
  };
  return t;
}

Protection Protection::For(const ProtectedTables& tables, const std::vector<std::string>& homes) {
  Protection p;
  for (const auto& e : tables.below) addSpellings(tables, e, p.below);
  for (const auto& e : tables.below_except) addSpellings(tables, e, p.below_except);
  for (const auto& e : tables.exact) addSpellings(tables, e, p.exact);
  for (const auto& e : tables.trash) addSpellings(tables, e, p.trash);
  // Entered twice because the homes_in test only catches direct children; the exact list protects
  // "/home" itself.
  for (const auto& e : tables.homes_in) {
    addSpellings(tables, e, p.homes_in);
    addSpellings(tables, e, p.exact);
  }
  for (const auto& h : homes) {
    if (h.empty()) continue;
    // Protects the home folder and those above it, not its contents.
    addSpellings(tables, h, p.exact);
    for (const auto& rel : tables.home_exact) addSpellings(tables, util::JoinPath(h, rel), p.exact);
    for (const auto& rel : tables.home_trash) addSpellings(tables, util::JoinPath(h, rel), p.trash);
    for (const auto& rel : tables.home_protected) {
      addSpellings(tables, util::JoinPath(h, rel), p.home_protected);
    }
  }
  return p;
}

bool IsProtectedIn(const Protection& p, std::string_view clean_path) {
  std::string lp = util::FoldName(clean_path);
  if (lp == "/") return true;  // holds everything
  for (const auto& b : p.below) {
    // A carved-out match does not end the search, since a narrower entry further on may still
    // protect the path.
    if (util::UnderRoot(lp, b) && !carvedOut(p, lp, b)) return true;
  }
  // Equal to a protected location, or a folder that holds one.
  for (const auto* list : {&p.below, &p.exact}) {
    for (const auto& a : *list) {
      // The arguments are swapped compared with the loop above: here the candidate is the root.
      // With the Mac table "/usr" is refused because it holds "/usr/bin".
      if (util::UnderRoot(a, lp)) return true;
    }
  }
  // Only direct children match: "/home/x" is refused here, "/home/x/.cache" is not.
  const std::string parent = util::DirName(lp);
  for (const auto& h : p.homes_in) {
    if (parent == h) return true;  // another user's home
  }
  return false;
}

bool IsTrashIn(const Protection& p, std::string_view clean_path) {
  std::string lp = util::FoldName(clean_path);
  for (const auto& t : p.trash) {
    // Equality only, so entries inside a trash folder do not match.
    if (lp == t) return true;
  }
  return false;
}

bool AdmitsNothingIn(const Protection& p, std::string_view clean_path) {
  return IsProtectedIn(p, clean_path) || IsTrashIn(p, clean_path) ||
         SafetyNetHoldsIn(p, clean_path);
}

bool SafetyNetHoldsIn(const Protection& p, std::string_view clean_path) {
  std::string lp = util::FoldName(clean_path);
  // Tests each part between slashes as a whole name: "/a/Dock/b" is folded and split into "", "a",
  // "dock" and "b", and stops at "dock". The empty part before the first slash matches no name.
  size_t start = 0;
  for (;;) {
    size_t end = lp.find('/', start);
    std::string_view seg = std::string_view(lp).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (IsSystemCoreName(seg)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Covers each folder and everything in it, but not the folders above it.
  for (const auto& h : p.home_protected) {
    if (util::UnderRoot(lp, h)) return true;
  }
  return false;
}

}  // namespace tarvolk::model
