// How every dashboard endpoint reads its input and answers: JSON data
// answers, plain-text errors, request bodies, query numbers, home-relative
// folders and times on the wire. Pure helpers over one request or response;
// thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tarvolk::web {

// Answers 200 with `v` as JSON: "application/json; charset=utf-8", two
// spaces per level, "<", ">", "&" escaped, invalid UTF-8 replaced, one
// newline at the end. Records keep their declared member order; build
// ad-hoc objects with SortedObject.
void writeJSON(httplib::Response& res, const nlohmann::ordered_json& v);

// Sets `body` as the answer with a Content-Length and no compression: the
// server talks to a browser on the same machine, where compressing (brotli
// at its default level takes seconds for the page) costs far more than it
// saves. Event streams are not sent this way.
void SendBody(httplib::Response& res, std::string body, const char* contentType);

// Answers `status` with `message` and a newline as plain text
// ("text/plain; charset=utf-8", nosniff).
void fail(httplib::Response& res, int status, std::string_view message);

// An object whose members are written in ascending key order, whatever
// order they are given in.
nlohmann::ordered_json SortedObject(
    std::initializer_list<std::pair<std::string, nlohmann::ordered_json>> members);

// The first JSON value of the request body, whatever the content type;
// anything after it is ignored. The error is the decoder's message (the
// caller answers 400 with "bad request: " + it, or its fixed text).
Result<nlohmann::json> ParseBody(const httplib::Request& req);

// The query parameter `name` as a base-10 integer in [min, max]; `def` when
// it is missing, empty, not a number or out of range.
int64_t QueryInt(const httplib::Request& req, const std::string& name, int64_t def, int64_t min,
                 int64_t max);

// The query parameter `name`; empty when missing.
std::string QueryString(const httplib::Request& req, const std::string& name);

// "" and "~" give the home folder, "~/rest" the home folder joined with
// rest (cleaned); anything else is returned unchanged.
std::string expandDir(std::string_view dir);

// Unix seconds as local time in RFC 3339 form with a numeric offset:
// "2026-12-16T09:05:00+01:00".
std::string RFC3339Local(int64_t unix_seconds);

// --- JSON body members ---
// Absent and null members read as nullopt; a member of the wrong type is an
// error naming it, so a body never gets a value it did not say.

// Only JSON integers that fit T are taken: 1.5, 1e300 or 4294967296 into an
// int32_t are errors, never a conversion.
template <class T>
Result<std::optional<T>> IntMember(const nlohmann::json& obj, std::string_view key);

Result<std::optional<bool>> BoolMember(const nlohmann::json& obj, std::string_view key);
Result<std::optional<std::string>> StringMember(const nlohmann::json& obj, std::string_view key);
// A list of strings (null elements are errors).
Result<std::optional<std::vector<std::string>>> StringsMember(const nlohmann::json& obj,
                                                              std::string_view key);

// The text of a member type error: "json: cannot unmarshal number 1.5 into
// field \"key\" of type int".
std::string memberTypeError(const nlohmann::json& v, std::string_view key, std::string_view type);

template <class T>
Result<std::optional<T>> IntMember(const nlohmann::json& obj, std::string_view key) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  const char* type = std::is_signed_v<T> ? (sizeof(T) == 8 ? "int64" : "int")
                                         : (sizeof(T) == 8 ? "uint64" : "uint");
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (it->is_number_integer()) {
    auto s = it->get<int64_t>();
    if (std::in_range<T>(s)) return static_cast<T>(s);
  }
  return Fail(memberTypeError(*it, key, type));
}

}  // namespace tarvolk::web
