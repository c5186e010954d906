/*
 * Builds the whole route table; a method and path claimed by two areas aborts here.
 */
#include "web/routes.h"

#include "web/router.h"
#include "web/server.h"

namespace tarvolk::web {

Router Handler() {
  Router r;
  AddPageRoutes(r);
  AddJunkRoutes(r);
  AddRestoreRoutes(r);
  AddAppsRoutes(r);
  AddDiskRoutes(r);
  AddSystemRoutes(r);
  AddPrefsRoutes(r);
  return r;
}

}  // namespace tarvolk::web
