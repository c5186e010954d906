#include "web/routes.h"

#include "web/router.h"
#include "web/server.h"

namespace tarvolk::web {

Router Handler() {
  Router r;
  AddPageRoutes(r);
  return r;
}

}  // namespace tarvolk::web
