#include "platform/memory.h"

// A standard header first: it is what defines __GLIBC__, which the choice
// below needs (before it, every branch here was compiled out on Linux).
#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace tarvolk::platform {

namespace {
std::atomic<bool> release_asked{false};
}  // namespace

void LimitAllocatorArenas(int arenas) {
#if defined(__GLIBC__)
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#elif defined(__APPLE__)
  malloc_zone_pressure_relief(nullptr, 0);
#endif
}

void ReleaseFreeMemoryLater() { release_asked.store(true, std::memory_order_relaxed); }

void ReleaseFreeMemoryIfAsked() {
  if (release_asked.load(std::memory_order_relaxed) &&
      release_asked.exchange(false, std::memory_order_relaxed)) {
    ReleaseFreeMemory();
  }
}

}  // namespace tarvolk::platform
