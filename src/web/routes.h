// One registration function per area of the dashboard's API; Handler()
// (routes.cc) calls each. Register only routes that are built.
#pragma once

namespace tarvolk::web {

class Router;

void AddPageRoutes(Router& r);    // page.cc: GET /
void AddSystemRoutes(Router& r);  // routes_system.cc: maintenance, smart clean, startup, privacy, monitor
void AddPrefsRoutes(Router& r);   // routes_prefs.cc: prefs, system figures, desktop, cloud, uninstall-self

}  // namespace tarvolk::web
