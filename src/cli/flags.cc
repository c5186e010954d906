/*
 * Turns a command's arguments into values in the handler's own variables. The define calls store
 * the default through the target pointer and keep that pointer, so targets must outlive Parse and
 * flags must be defined before it. Parse copies the arguments to args_ and has ParseOne eat them
 * from the front until a positional one or "--" stops it; what is left is what Args returns.
 * ProbeFlags arms a thread-local pointer that makes the handler's next Parse record its flags and
 * end the handler early.
 */
#include "cli/flags.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <utility>

#include "util/strings.h"

namespace tarvolk::cli {

std::optional<int64_t> ParseInt(const std::string& s0, std::string* error) {
  *error = "parse error";
  std::string_view s = s0;
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
      prefixed = true;
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
      prefixed = true;
    } else if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      // A bare leading zero means octal: 017 gives 15, while 08 fails because 8 is no octal digit.
      // A lone 0 is too short to get here and stays decimal.
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
    }
  }
  if (s.empty()) return std::nullopt;
  // An underscore must follow a digit or the base prefix and precede a digit.
  uint64_t v = 0;
  bool overflow = false;
  // The kind of the previous character: 'p' prefix, 'd' digit, '_' underscore, '!' nothing yet. So
  // 0x_1f is accepted and _1 is not.
  char last = prefixed ? 'p' : '!';
  bool any = false;
  for (char c : s) {
    if (c == '_') {
      if (last != 'd' && last != 'p') return std::nullopt;
      last = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // After an overflow the scan goes on for syntax alone, so a later bad character still gives
    // "parse error".
    if (!overflow) {
      // The magnitude may reach 2^63, one more than INT64_MAX, because -2^63 is a valid result.
      // The division tests the next step before it is taken, so v cannot wrap.
      const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + 1;
      auto b = static_cast<uint64_t>(base);
      auto dd = static_cast<uint64_t>(d);
      if (v > (limit - dd) / b) {
        overflow = true;
      } else {
        v = v * b + dd;
      }
    }
    last = 'd';
    any = true;
  }
  if (!any || last != 'd') return std::nullopt;
  if (overflow || (!neg && v > static_cast<uint64_t>(INT64_MAX))) {
    *error = "value out of range";
    return std::nullopt;
  }
  error->clear();
  // 2^63 does not fit a positive int64_t, so INT64_MIN is returned directly and not by negation.
  if (neg) return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

namespace {
std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}
}  // namespace

void FlagSet::Define(Flag f) { flags_.push_back(std::move(f)); }

void FlagSet::String(const std::string& name, std::string* target, const std::string& def,
                     const std::string& help) {
  *target = def;
  Define({name, Kind::kString, target, def, help});
}

void FlagSet::Int(const std::string& name, int64_t* target, int64_t def, const std::string& help) {
  *target = def;
  Define({name, Kind::kInt, target, std::to_string(def), help});
}

void FlagSet::Bool(const std::string& name, bool* target, bool def, const std::string& help) {
  *target = def;
  Define({name, Kind::kBool, target, def ? "true" : "false", help});
}

// The first definition of a name wins. The pointer goes stale at the next Define, which may move
// the vector's elements.
FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<FlagInfo> FlagSet::Flags() const {
  std::vector<FlagInfo> out;
  for (const auto& f : flags_) {
    FlagInfo info{f.name, "", "", f.help};
    if (f.kind == Kind::kString) info.type = "string";
    if (f.kind == Kind::kInt) info.type = "int";
    bool zero = (f.kind == Kind::kString && f.def_text.empty()) ||
                (f.kind == Kind::kInt && f.def_text == "0") ||
                (f.kind == Kind::kBool && f.def_text == "false");
    if (!zero) info.def = f.kind == Kind::kString ? util::Quote(f.def_text) : f.def_text;
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(),
            [](const FlagInfo& a, const FlagInfo& b) { return a.name < b.name; });
  return out;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const FlagInfo& f : Flags()) {
    out += "  -" + f.name;
    if (!f.type.empty()) out += " " + f.type;
    out += "\n    \t" + f.help;
    if (!f.def.empty()) out += " (default " + f.def + ")";
    out += "\n";
  }
  return out;
}

int FlagSet::ParseOne(std::ostream& err) {
  if (args_.empty()) return 0;
  const std::string s = args_[0];
  // A lone "-" is a positional argument.
  if (s.size() < 2 || s[0] != '-') return 0;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return 0;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err << "bad flag syntax: " << s << "\n";
    return -1;
  }
  // Removed before the value is looked for, so args_[0] below is the argument after the flag.
  args_.erase(args_.begin());
  bool has_value = false;
  std::string value;
  // Splits at the first '=': -x=a=b has the value a=b, and -x= an empty value that still counts as
  // given.
  if (size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }
  Flag* f = Find(name);
  if (f == nullptr) {
    // A command may define help or h itself, since these names are special only when Find fails.
    if (name == "help" || name == "h") return -2;
    err << "flag provided but not defined: -" << name << "\n";
    return -1;
  }
  // A switch does not take the next argument: in "-json false", false is positional and ends the
  // parsing.
  if (f->kind == Kind::kBool) {
    if (has_value) {
      auto b = ParseBool(value);
      if (!b) {
        err << "invalid boolean value " << util::Quote(value) << " for -" << name
            << ": parse error\n";
        return -1;
      }
      *static_cast<bool*>(f->target) = *b;
    } else {
      *static_cast<bool*>(f->target) = true;
    }
    return 1;
  }
  // The next argument is taken whatever it looks like, so -1 can be a value.
  if (!has_value && !args_.empty()) {
    value = args_[0];
    args_.erase(args_.begin());
    has_value = true;
  }
  if (!has_value) {
    err << "flag needs an argument: -" << name << "\n";
    return -1;
  }
  if (f->kind == Kind::kString) {
    *static_cast<std::string*>(f->target) = value;
    return 1;
  }
  std::string why;
  auto v = ParseInt(value, &why);
  if (!v) {
    err << "invalid value " << util::Quote(value) << " for flag -" << name << ": " << why << "\n";
    return -1;
  }
  *static_cast<int64_t*>(f->target) = *v;
  return 1;
}

namespace {
// The probe in progress on this thread, if any.
thread_local Probe* probing = nullptr;
}  // namespace

std::optional<int> FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  if (probing != nullptr) {
    // Cleared first, so the nested call parses normally and does not come back here. It still
    // writes the handler's targets.
    Probe* probe = std::exchange(probing, nullptr);
    std::ostringstream discard;
    auto status = Parse(args, discard);
    probe->reached = true;
    probe->flags = Flags();
    if (!status) probe->args = args_;
    return 0;
  }
  args_ = args;
  for (;;) {
    int r = ParseOne(err);
    if (r == 1) continue;
    if (r == 0) return std::nullopt;
    err << Usage();
    return r == -2 ? 0 : 2;
  }
}

Probe ProbeFlags(int (*handler)(const std::vector<std::string>&),
                 const std::vector<std::string>& args) {
  Probe probe;
  probing = &probe;
  handler(args);
  // Needed when the handler returned without reaching Parse: a later Parse on this thread would
  // write to a probe that is gone.
  probing = nullptr;
  return probe;
}

int ClampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace tarvolk::cli
