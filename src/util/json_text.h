// The one JSON text encoder: every JSON the system writes (console output,
// answers, the preferences file) goes through it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarvolk::util {

// Encodes `v` with `indent` spaces per level (-1: compact), "<", ">" and "&"
// inside strings written as \u003c, \u003e, \u0026, and byte sequences that
// are not valid UTF-8 replaced by U+FFFD instead of failing. No newline is
// added. Never throws.
std::string JSONText(const nlohmann::ordered_json& v, int indent);
std::string JSONText(const nlohmann::json& v, int indent);

}  // namespace tarvolk::util
