// The safety rules every removal passes before anything on disk is touched:
// absolute paths only, never a protected system location, only inside the
// cleaning roots, and a safety net of core system and personal-data names.
// Pure functions of their arguments, the fixed tables and the home folder
// (read afresh on every call); thread-safe; no file-system access, except
// where a rule judges a root at its real place (RootJudge, CleanableIn).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/protection.h"
#include "util/error.h"

namespace tarvolk::clean {

// The cleaning roots of the layout in use (platform::Places: on the Mac 19
// below the home folder, then 6 fixed system folders; on Linux the mounted
// volumes' Trash folders last). Built afresh on each call; the caller may
// append to the result.
std::vector<std::string> Roots();

// Accepts the path when it is absolute, not protected and, in clean lexical
// form, equal to or below one of `roots` (compared exactly as passed, empty
// ones skipped). The error is "not an absolute path: %s", "protected path:
// %s" or "path is outside allowed roots: %s", quoting the path as passed.
Result<void> Validate(const std::string& path, const std::vector<std::string>& roots);

// The first of `roots` that admits `clean_path` (already in clean form), or
// nullopt. Validate accepts exactly when this is found and the path is
// absolute and not protected.
std::optional<std::string> admittingRoot(std::string_view clean_path,
                                         const std::vector<std::string>& roots);

// True for a path (judged in clean form, ignoring letter case) equal to or
// below an entry of the protected list, equal to "/", "/Users", "/Library",
// "/Applications", a system link, the home folder, its Library folder or
// another user's home, or a folder holding any of these
// (model::IsProtectedIn with the fixed tables and the home folder).
bool isProtected(std::string_view path);

// The safety net: true when a segment of the clean path is a core system
// name in any letter case, when (high-risk categories only) a segment
// begins with "apple" or contains "com.apple" in any letter case, or when
// the path is at or below one of the home's protected folders in any
// letter case.
bool blocksSystemSafety(std::string_view path, std::string_view category);

// blocksSystemSafety for an already clean path, with the locations of
// `prot` (the executor adds the real home folder and judges real places).
bool blocksWith(const model::Protection& prot, std::string_view clean_path,
                std::string_view category);

// True exactly when the path is the home Trash (platform::TrashDir) or, on
// Linux, named like a volume Trash (platform::IsVolumeTrashName).
bool isTrashRoot(std::string_view path);

// The cleaning roots judged at their real places. What a root admits is
// removed where the root's links lead, so a root whose real place is
// protected must admit nothing (a Logs folder linked to the home would
// otherwise offer the home's folders as logs). The one judgement that the
// scan, every clean and the dashboard's list share, so that what a scan
// lists and what a clean accepts never disagree. Each path is resolved
// through links once in the object's life (one scan, one clean run, one
// check); not thread-safe.
class RootJudge {
 public:
  // With the system's tables (or `tables`: tests map them onto temporary
  // folders) and the home folder as written and at its real place.
  RootJudge();
  explicit RootJudge(const model::ProtectedTables& tables);

  // The locations judged.
  const model::Protection& protection() const { return *prot_; }

  // `path` with every link resolved, or `path` itself when it cannot be
  // resolved (it does not exist); resolved once.
  const std::string& realPlace(const std::string& path);

  // True when the root may admit items: at its real place it is not, does
  // not hold and does not lie inside a protected location, the Trash or a
  // home's protected folder (model::AdmitsNothingIn, as a custom rule's
  // folder is judged). A root written as such a location on purpose (the
  // Trash, the Library folders an uninstall works in) may admit items only
  // while it is no link, so that its real place is that location itself.
  bool sound(const std::string& root);

  // True when the clean path lies below the first of `roots` that admits
  // it (the root a clean acts from) and that root is not sound: the path is
  // neither listed nor removed. False when no root admits the path, and for
  // the root itself (its own entry, a link removed as a link, is left to
  // the other rules).
  bool refuses(std::string_view clean_path, const std::vector<std::string>& roots);

 private:
  std::shared_ptr<const model::Protection> prot_;
  std::map<std::string, std::string, std::less<>> real_;
  std::map<std::string, bool, std::less<>> sound_;
};

// Validate against Roots() accepts the path, its root is sound (RootJudge)
// and the safety net does not block it for the category. Reads the file
// system (to resolve the root).
bool Cleanable(const std::string& path, const std::string& category);

// Cleanable with `extra_roots` appended after the standard roots.
bool CleanableIn(const std::string& path, const std::string& category,
                 const std::vector<std::string>& extra_roots);

// Number of core names plus protected home folders of the layout in use
// (46 on the Mac).
int SafetyNetCount();

}  // namespace tarvolk::clean
