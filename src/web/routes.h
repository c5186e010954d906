// One registration function per area of the dashboard's API; Handler()
// (routes.cc) calls each. Register only routes that are built.
#pragma once

namespace tarvolk::web {

class Router;

void AddPageRoutes(Router& r);  // page.cc: GET /

}  // namespace tarvolk::web
