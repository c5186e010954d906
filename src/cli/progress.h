// A one-line live status on standard error, shown only when standard error
// is a terminal; standard output is never touched.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace tarvolk::cli {

class Progress {
 public:
  Progress();
  ~Progress();  // clears the line

  // Replaces the line with `text` (cut to the terminal's width). Updates
  // closer than 100 ms apart are dropped unless `force`. Thread-safe.
  void Show(const std::string& text, bool force = false);

  // True when a Show now would draw: enabled, and 100 ms have passed since
  // the last draw. Lets a caller skip building a text that would be dropped.
  bool Due();

  // Erases the line; later Show calls draw it again.
  void Clear();

  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tarvolk::cli
