// The command-line flag parser shared by every command: one or two leading
// dashes, values as the next argument or after "=", switches that take
// "=false", integers with 0x/0o/0b/0 prefixes, parsing stops at the first
// non-flag or after "--". Errors print the message and the flag list to
// standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvolk::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(const std::string& name, std::string* target, const std::string& def,
              const std::string& help);
  void Int(const std::string& name, int64_t* target, int64_t def, const std::string& help);
  void Bool(const std::string& name, bool* target, bool def, const std::string& help);

  // Parses `args`. Returns nullopt when the command should go on; otherwise
  // the exit status the command must end with (2 after an error, 0 after
  // -h/--help), the message and the flag list already written to `err`.
  std::optional<int> Parse(const std::vector<std::string>& args, std::ostream& err);

  // The positional arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // "Usage of NAME:\n" and one entry per flag in name order.
  std::string Usage() const;

 private:
  enum class Kind { kString, kInt, kBool };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string def_text;
    std::string help;
  };
  Flag* Find(const std::string& name);
  void Define(Flag f);
  // One flag at args_[0]: 1 parsed, 0 no more flags, -1 error, -2 help.
  int ParseOne(std::ostream& err);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
};

// Parses an integer the way the flags do: sign, then 0x/0o/0b or a leading
// 0 (octal) prefix, underscores between digits. The error is "parse error"
// or "value out of range".
std::optional<int64_t> ParseInt(const std::string& s, std::string* error);

// An integer flag value clamped to the range of int.
int ClampInt(int64_t v);

}  // namespace tarvolk::cli
