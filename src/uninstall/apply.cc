#include "uninstall/apply.h"

#include "platform/desktop.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"

namespace tarvolk::uninstall {

std::string QuitScript(std::string_view bundle_id) {
  return "quit app id " + util::appleQuote(bundle_id);
}

void RequestQuit(const std::string& bundle_id) {
  if (bundle_id.empty()) return;
  platform::RunAppleScript(QuitScript(bundle_id));
}

std::vector<std::string> ExtraRoots(const inventory::App& app) {
  return {util::JoinPath(util::Home(), "Library"), "/Library", app.Path};
}

clean::Summary Remove(const Plan& plan, clean::Mode mode) {
  return clean::Clean(plan.Items, mode, true, ExtraRoots(plan.App));
}

}  // namespace tarvolk::uninstall
