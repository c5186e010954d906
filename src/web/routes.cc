#include "web/routes.h"

#include "web/router.h"
#include "web/server.h"

namespace tarvolk::web {

Router Handler() {
  Router r;
  AddPageRoutes(r);
  AddJunkRoutes(r);
  AddAppsRoutes(r);
  AddDiskRoutes(r);
  return r;
}

}  // namespace tarvolk::web
