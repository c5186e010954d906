#include "platform/plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

// The parser and the tree's release recurse once per level (and copy an
// object once per reference to it), so documents nested deeper than any
// real property list, or expanding to more nodes than any real one holds,
// are refused before parsing: with the 512 KiB stack of a secondary thread
// a few thousand levels would crash the process.
constexpr size_t kMaxDepth = 256;
constexpr uint64_t kMaxNodes = 1 << 20;

// The end of the tag that opens at `i` (the index of its ">"), quoted
// attribute values skipped; npos when it never ends.
size_t tagEnd(std::string_view s, size_t i) {
  char quote = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when the XML text nests elements deeper than kMaxDepth. Comments,
// character data sections, declarations and processing instructions hold no
// elements.
bool xmlTooDeep(std::string_view s) {
  size_t depth = 0;
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
    auto skipTo = [&](size_t from, std::string_view end) {
      size_t j = s.find(end, from);
      return j == std::string_view::npos ? s.size() : j + end.size();
    };
    std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipTo(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipTo(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipTo(i + 2, "?>");
    } else {
      size_t end = tagEnd(s, i + 1);
      if (end == std::string_view::npos) return false;  // unterminated: the parser refuses it
      if (rest.starts_with("</")) {
        if (depth > 0) depth--;
      } else if (!rest.starts_with("<!") && s[end - 1] != '/' && ++depth > kMaxDepth) {
        return true;
      }
      i = end + 1;
    }
  }
  return false;
}

uint64_t bigEndian(std::string_view s, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t k = 0; k < width; k++) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}

// True when the binary property list is malformed in a way that would make
// the parser recurse without bound (a reference cycle), nests containers
// deeper than kMaxDepth, or expands to more than kMaxNodes nodes once each
// reference is copied. Found in one pass over the object graph with an
// explicit stack; heights and expanded sizes are remembered per object.
bool binaryTooDeep(std::string_view s) {
  if (s.size() < 8 + 32) return true;
  size_t t = s.size() - 32;
  size_t offSize = static_cast<unsigned char>(s[t + 6]);
  size_t refSize = static_cast<unsigned char>(s[t + 7]);
  uint64_t count = bigEndian(s, t + 8, 8);
  uint64_t top = bigEndian(s, t + 16, 8);
  uint64_t table = bigEndian(s, t + 24, 8);
  if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > s.size() ||
      top >= count || table > t || (t - table) / offSize < count) {
    return true;
  }
  auto offsetOf = [&](uint64_t obj) { return bigEndian(s, table + obj * offSize, offSize); };
  // The references held by container `obj`: their count and where they start.
  auto refsOf = [&](uint64_t obj, uint64_t* n, uint64_t* at) {
    *n = 0;
    uint64_t off = offsetOf(obj);
    if (off >= t) return false;
    unsigned char marker = static_cast<unsigned char>(s[off]);
    unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
    uint64_t len = marker & 0xF;
    *at = off + 1;
    if (len == 0xF) {
      if (*at >= t) return false;
      unsigned char im = static_cast<unsigned char>(s[*at]);
      size_t width = size_t{1} << (im & 0xF);
      if ((im >> 4) != 0x1 || width > 8 || *at + 1 + width > t) return false;
      len = bigEndian(s, *at + 1, width);
      *at += 1 + width;
    }
    if (kind == 0xD) {
      if (len > (t - *at) / 2) return false;
      len *= 2;
    }
    if (len > (t - *at) / refSize) return false;
    *n = len;
    return true;
  };
  enum : unsigned char { kNew, kOpen, kDone };
  std::vector<unsigned char> state(count, kNew);
  std::vector<uint32_t> height(count, 1);
  std::vector<uint64_t> nodes(count, 1);
  struct Step {
    uint64_t obj, n, at, next;
  };
  std::vector<Step> stack;
  auto enter = [&](uint64_t obj) {
    Step st{obj, 0, 0, 0};
    if (!refsOf(obj, &st.n, &st.at)) return false;
    state[obj] = kOpen;
    stack.push_back(st);
    return true;
  };
  if (!enter(top)) return true;
  while (!stack.empty()) {
    Step& st = stack.back();
    if (st.next < st.n) {
      uint64_t child = bigEndian(s, st.at + st.next * refSize, refSize);
      st.next++;
      if (child >= count || state[child] == kOpen) return true;  // out of range, or a cycle
      if (state[child] == kNew) {
        if (stack.size() > kMaxDepth || !enter(child)) return true;
        continue;
      }
      uint64_t obj = st.obj;
      height[obj] = std::max<uint32_t>(height[obj], height[child] + 1);
      nodes[obj] = std::min(kMaxNodes + 1, nodes[obj] + nodes[child]);
      if (height[obj] > kMaxDepth || nodes[obj] > kMaxNodes) return true;
      continue;
    }
    uint64_t obj = st.obj;
    state[obj] = kDone;
    stack.pop_back();
    if (!stack.empty()) {
      uint64_t parent = stack.back().obj;
      height[parent] = std::max<uint32_t>(height[parent], height[obj] + 1);
      nodes[parent] = std::min(kMaxNodes + 1, nodes[parent] + nodes[obj]);
      if (height[parent] > kMaxDepth || nodes[parent] > kMaxNodes) return true;
    }
  }
  return false;
}

}  // namespace

bool TooDeep(std::string_view data) {
  if (data.starts_with("bplist")) return binaryTooDeep(data);
  return xmlTooDeep(data);
}

std::optional<Plist> Plist::Parse(const std::string& data) {
  if (data.size() < 8 || data.size() > UINT32_MAX || TooDeep(data)) return std::nullopt;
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
