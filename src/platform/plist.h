// Property-list values read in-process (XML and binary formats), in place of
// `plutil -extract KEY raw`: no child process per file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolk::platform {

// A parsed property list. Thread-compatible: one object per thread.
class Plist {
 public:
  // Parses the file; nullopt when it is missing, no regular file, longer
  // than util::kDocumentMaxBytes, unreadable or no plist (see Parse).
  static std::optional<Plist> Load(const std::string& path);
  // Parses bytes already read; nullopt when they are no plist or are
  // refused by TooDeep.
  static std::optional<Plist> Parse(const std::string& data);

  // The raw text of the value at `key_path`, as `plutil -extract KEY raw`
  // prints it: a string as is, an integer or real in decimal, a boolean as
  // "true"/"false". Path steps are separated by "."; a number step indexes
  // an array ("ProgramArguments.0"). Empty when missing or not a scalar.
  std::string Get(const std::string& key_path) const;

  Plist(Plist&&) noexcept;
  Plist& operator=(Plist&&) noexcept;
  ~Plist();

 private:
  explicit Plist(void* root);
  void* root_;
};

// True when the document (XML or binary) nests deeper, or expands to more
// nodes, than any real property list does, or holds a reference cycle: the
// parser would exhaust the stack or memory. Reads only the bytes given.
bool TooDeep(std::string_view data);

// One value from a property-list file; empty on any failure.
std::string PlistValue(const std::string& path, const std::string& key_path);

}  // namespace tarvolk::platform
