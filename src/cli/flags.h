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

// A defined flag as the flag list shows it.
struct FlagInfo {
  std::string name;
  std::string type;  // "string" or "int"; empty for a switch
  std::string def;   // the default as listed ("1", "\"~/x\""); empty when zero or empty
  std::string help;
};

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

  // The flags in name order.
  std::vector<FlagInfo> Flags() const;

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

// What a command's flag set saw when its handler was probed.
struct Probe {
  bool reached = false;         // the handler came to FlagSet::Parse
  std::vector<FlagInfo> flags;  // its flags, in name order
  // The positional arguments left after the flags; nullopt when the
  // arguments end in a flag error or ask for the flag list.
  std::optional<std::vector<std::string>> args;
};

// Calls `handler` with `args` only as far as its FlagSet::Parse, which
// records the flags and what parsing `args` gives, writes nothing, and ends
// the handler with status 0 as -h does. Handlers define and parse their
// flags before doing anything else (so -h is harmless), hence nothing else
// of the command runs. Not reentrant; one probe per thread at a time.
Probe ProbeFlags(int (*handler)(const std::vector<std::string>&),
                 const std::vector<std::string>& args);

// Parses an integer the way the flags do: sign, then 0x/0o/0b or a leading
// 0 (octal) prefix, underscores between digits. The error is "parse error"
// or "value out of range".
std::optional<int64_t> ParseInt(const std::string& s, std::string* error);

// An integer flag value clamped to the range of int.
int ClampInt(int64_t v);

}  // namespace tarvolk::cli
