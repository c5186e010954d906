/*
 * Maps each exact path to its handlers and a ready-made list of allowed methods. Add keeps that
 * list current, so Lookup only reads and needs no lock once registration has ended.
 */
#include "web/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvolk::web {

void Router::Add(std::string_view method, std::string_view path, RouteHandler h) {
  auto& e = paths_[std::string(path)];
  for (const auto& m : e.methods) {
    if (m.first == method) {
      std::fprintf(stderr, "route %.*s %.*s registered twice\n", static_cast<int>(method.size()),
                   method.data(), static_cast<int>(path.size()), path.data());
      std::abort();
    }
  }
  e.methods.emplace_back(std::string(method), std::move(h));
  // Sorting makes the list independent of registration order: POST added before GET still gives
  // "GET, POST".
  std::sort(e.methods.begin(), e.methods.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  e.allow.clear();
  for (const auto& m : e.methods) {
    if (!e.allow.empty()) e.allow += ", ";
    e.allow += m.first;
  }
}

Router::Match Router::Lookup(std::string_view method, std::string_view path) const {
  Match m;
  auto it = paths_.find(path);
  if (it == paths_.end()) return m;
  // A path with only a POST handler therefore answers HEAD with kBadMethod.
  if (method == "HEAD") method = "GET";
  for (const auto& [name, h] : it->second.methods) {
    if (name == method) {
      m.outcome = Outcome::kFound;
      // Points into the table, as allow does below, so a Match must not outlive the router or a
      // later Add to this path.
      m.handler = &h;
      return m;
    }
  }
  m.outcome = Outcome::kBadMethod;
  m.allow = it->second.allow;
  return m;
}

std::vector<std::string> Router::Routes() const {
  std::vector<std::string> out;
  for (const auto& [path, e] : paths_) {
    for (const auto& m : e.methods) out.push_back(m.first + " " + path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarvolk::web
