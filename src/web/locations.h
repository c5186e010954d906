// The fixed system locations that the dashboard's checks compare against.
// They are data so that tests can point them at temporary folders (tests
// never create /Volumes or /System); the server reads them per request.
#pragma once

#include <string>

#include "uninstall/plan.h"

namespace tarvolk::web {

struct Locations {
  std::string volumes = "/Volumes";  // mounted volumes; a duplicate scan may lie below
  std::string system = "/System";    // Apple's own applications lie below
  uninstall::Places places = uninstall::DefaultPlaces();  // where the planner looks
};

// The locations in use (the defaults until SetLocations). Thread-safe.
Locations CurrentLocations();

// Replaces the locations; meant to be called before the server starts.
// Thread-safe.
void SetLocations(Locations l);

}  // namespace tarvolk::web
