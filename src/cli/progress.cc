/*
 * Redraws one terminal line in place with a single write per update; one mutex guards the throttle
 * state that drawing, polling and erasing share.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "util/strings.h"

namespace tarvolk::cli {

Progress::Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::string& text, bool force) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  struct winsize ws {};
  size_t width = 80;
  // Leaves the last column free so a full line cannot wrap: 120 columns give 119.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1;
  // Cut by characters, not bytes, so a multi-byte name is not split.
  std::string line;
  size_t chars = 0;
  for (char ch : util::Printable(text)) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes 10xxxxxx continue a UTF-8 character and are not counted: at width 2, "éab" keeps "éa",
    // three bytes.
    if ((c & 0xC0) != 0x80) {
      if (chars == width) break;
      chars++;
    }
    line += ch;
  }
  std::string out = "\r\033[K" + line;
  (void)!write(STDERR_FILENO, out.data(), out.size());
  shown_ = true;
}

bool Progress::Due() {
  if (!enabled_) return false;
  std::lock_guard lock(mu_);
  // Only a hint: another thread may draw before the caller does, so Show checks again.
  return !shown_ || std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100);
}

void Progress::Clear() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  if (!shown_) return;
  static const char kClear[] = "\r\033[K";
  (void)!write(STDERR_FILENO, kClear, sizeof kClear - 1);
  // Lets the next Show draw at once, even within 100 ms.
  shown_ = false;
}

}  // namespace tarvolk::cli
