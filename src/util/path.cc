/*
 * Edits paths purely as text. CleanPath does the real work by splitting on "/" and rebuilding from
 * the kept elements; the joins and DirName pass their results through it, while the other helpers
 * only slice or compare the bytes they are given.
 */
#include "util/path.h"

#include <vector>

namespace tarvolk::util {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') i++;
    size_t j = i;
    while (j < p.size() && p[j] != '/') j++;
    std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." cancels the element before it, but not another ".." that was kept. "a/../../b"
      // pushes and pops "a", keeps the second ".." and gives "../b"; "/../b" has nothing above the
      // root and gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s.append(b);
  return CleanPath(s);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

std::string BaseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t s = p.rfind('/');
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

std::string DirName(std::string_view p) {
  size_t s = p.rfind('/');
  if (s == std::string_view::npos) return ".";
  // The slash stays in the slice so that "/a" yields "/"; without it the slice would be empty and
  // clean to ".".
  return CleanPath(p.substr(0, s + 1));
}

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; i--) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool UnderRoot(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  if (path == root) return true;
  // The byte after the prefix must be a separator, or "/data2" would count as lying under "/data".
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace tarvolk::util
