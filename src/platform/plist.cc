#include "platform/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <utility>

#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::platform {

Plist::Plist(void* root) : root_(root) {}
Plist::Plist(Plist&& o) noexcept : root_(std::exchange(o.root_, nullptr)) {}
Plist& Plist::operator=(Plist&& o) noexcept {
  if (this != &o) {
    if (root_ != nullptr) plist_free(static_cast<plist_t>(root_));
    root_ = std::exchange(o.root_, nullptr);
  }
  return *this;
}
Plist::~Plist() {
  if (root_ != nullptr) plist_free(static_cast<plist_t>(root_));
}

std::optional<Plist> Plist::Parse(const std::string& data) {
  if (data.size() < 8 || data.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
#ifdef TARVOLK_PLIST_ERR_API
  plist_format_t fmt;
  if (plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root, &fmt) !=
      PLIST_ERR_SUCCESS) {
    root = nullptr;
  }
#else
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
#endif
  if (root == nullptr) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::Load(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return std::nullopt;
  return Parse(*data);
}

std::string Plist::Get(const std::string& key_path) const {
  plist_t node = static_cast<plist_t>(root_);
  for (const auto& step : util::Split(key_path, '.')) {
    if (node == nullptr) return "";
    plist_type t = plist_get_node_type(node);
    if (t == PLIST_DICT) {
      node = plist_dict_get_item(node, step.c_str());
    } else if (t == PLIST_ARRAY) {
      char* end = nullptr;
      unsigned long idx = strtoul(step.c_str(), &end, 10);
      if (step.empty() || *end != '\0' || idx >= plist_array_get_size(node)) return "";
      node = plist_array_get_item(node, static_cast<uint32_t>(idx));
    } else {
      return "";
    }
  }
  if (node == nullptr) return "";
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t len = 0;
      const char* p = plist_get_string_ptr(node, &len);
      return p == nullptr ? "" : std::string(p, len);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return std::to_string(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return util::Format("%g", v);
    }
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return v ? "true" : "false";
    }
    default:
      return "";
  }
}

std::string PlistValue(const std::string& path, const std::string& key_path) {
  auto pl = Plist::Load(path);
  return pl ? pl->Get(key_path) : "";
}

}  // namespace tarvolk::platform
