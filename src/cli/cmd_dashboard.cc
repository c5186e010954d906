// The dashboard command: the local web server on 127.0.0.1 with the page
// and its API, optionally opened in the browser.
#include <iostream>

#include "cli/commands.h"
#include "cli/flags.h"
#include "platform/desktop.h"
#include "web/server.h"
#include "web/token.h"

namespace tarvolk::cli {

int cmdDashboard(const Args& args) {
  FlagSet fs("dashboard");
  int64_t port = 8787;
  bool open = false;
  fs.Int("port", &port, 8787, "listen port (binds 127.0.0.1 only)");
  fs.Bool("open", &open, false, "open the dashboard in the default browser");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  std::string addr = "127.0.0.1:" + std::to_string(port);
  std::string url = "http://" + addr;
  std::cout << "tarvolk dashboard → " << url << " (Ctrl-C to stop)\n" << std::flush;
  // Only the one who can read the key file, or this output, may use it.
  auto token = web::DashboardToken();
  if (!token) {
    std::cerr << token.error().message << "\n";
    return 1;
  }
  const std::string keyed = url + "/?" + std::string(web::kTokenParam) + "=" + *token;
  std::cout << "open " << keyed << "\n" << std::flush;
  // The browser is started only once the port is ours, and not waited for.
  auto failed = web::Listen(addr, *token, [&] {
    if (open) (void)platform::OpenDetached(keyed);
  });
  std::cerr << failed.error().message << "\n";
  return 1;
}

}  // namespace tarvolk::cli
