// Reading the members of one JSON request body while keeping the first
// decoding fault, so a handler reads every member and then answers one 400.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/answer.h"

namespace tarvolk::web {

class BodyReader {
 public:
  // A body that is neither an object nor null is a fault at once.
  explicit BodyReader(const nlohmann::json& body) : body_(body) {
    if (!body.is_object() && !body.is_null()) {
      error_ = "json: cannot unmarshal " + std::string(body.type_name()) + " into an object";
    }
  }

  template <class T>
  std::optional<T> Int(std::string_view key) {
    return take(IntMember<T>(body_, key));
  }
  std::optional<bool> Bool(std::string_view key) { return take(BoolMember(body_, key)); }
  std::optional<std::string> String(std::string_view key) { return take(StringMember(body_, key)); }
  std::optional<std::vector<std::string>> Strings(std::string_view key) {
    return take(StringsMember(body_, key));
  }
  // The member itself when present and not null.
  const nlohmann::json* Raw(std::string_view key) const {
    if (!body_.is_object()) return nullptr;
    auto it = body_.find(key);
    return it == body_.end() || it->is_null() ? nullptr : &*it;
  }
  void Fault(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  // The first fault's text, or nullopt when every member decoded.
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  std::optional<T> take(Result<std::optional<T>> r) {
    if (!r) {
      Fault(r.error().message);
      return std::nullopt;
    }
    return *r;
  }

  const nlohmann::json& body_;
  std::optional<std::string> error_;
};

}  // namespace tarvolk::web
