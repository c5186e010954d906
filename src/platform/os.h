// The platform layer: the only place that knows which operating system the
// program runs on. Both backends compile everywhere; the one in use follows
// the build's operating system, and tests may ask for either.
#pragma once

namespace tarvolk::platform {

enum class Os { kMac, kLinux };

// The operating system this build runs on.
constexpr Os CurrentOs() {
#ifdef __APPLE__
  return Os::kMac;
#else
  return Os::kLinux;
#endif
}

// The name people know the system by: "macOS" or "Linux".
constexpr const char* OsName(Os os) { return os == Os::kMac ? "macOS" : "Linux"; }

}  // namespace tarvolk::platform
