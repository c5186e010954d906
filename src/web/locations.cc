/*
 * Keeps one process-wide set of locations, handed in and out by copy under mu; stored() itself
 * takes no lock.
 */
#include "web/locations.h"

#include <mutex>

namespace tarvolk::web {

namespace {

std::mutex mu;

Locations& stored() {
  static Locations l;
  return l;
}

}  // namespace

Locations CurrentLocations() {
  std::lock_guard lock(mu);
  return stored();
}

void SetLocations(Locations l) {
  std::lock_guard lock(mu);
  stored() = std::move(l);
}

}  // namespace tarvolk::web
