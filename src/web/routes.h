// One registration function per area of the dashboard's API; Handler()
// (routes.cc) calls each. Register only routes that are built.
#pragma once

namespace tarvolk::web {

class Router;

void AddPageRoutes(Router& r);     // page.cc: GET /
void AddJunkRoutes(Router& r);     // routes_junk.cc: /api/junk, /api/clean
void AddRestoreRoutes(Router& r);  // routes_restore.cc: /api/quarantine, /api/restore
void AddAppsRoutes(Router& r);     // routes_apps.cc: apps, app icons, uninstall
void AddDiskRoutes(Router& r);     // routes_disk.cc: large files, space lens, duplicates
void AddSystemRoutes(Router& r);   // routes_system.cc: maintenance, smart clean, startup, privacy
void AddPrefsRoutes(Router& r);    // routes_prefs.cc: prefs, system figures, desktop, cloud

}  // namespace tarvolk::web
