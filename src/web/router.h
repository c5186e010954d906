// The route table: one handler per method and exact path. A path matches
// only as written (no trailing slash, no sub-paths; "/" is the bare root).
// Built once before the server starts and read-only afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tarvolk::web {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  // Registers `method path`. Registering the same pair twice is a
  // programming error and aborts.
  void Add(std::string_view method, std::string_view path, RouteHandler h);
  void Get(std::string_view path, RouteHandler h) { Add("GET", path, std::move(h)); }
  void Post(std::string_view path, RouteHandler h) { Add("POST", path, std::move(h)); }

  enum class Outcome { kFound, kNotFound, kBadMethod };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const RouteHandler* handler = nullptr;  // kFound
    std::string_view allow;                 // kBadMethod: "GET, POST"
  };
  // HEAD is answered by a path's GET handler (the server sends no body).
  Match Lookup(std::string_view method, std::string_view path) const;

  // Every registered "METHOD path", sorted.
  std::vector<std::string> Routes() const;

 private:
  struct Entry {
    std::vector<std::pair<std::string, RouteHandler>> methods;
    std::string allow;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> paths_;
};

}  // namespace tarvolk::web
