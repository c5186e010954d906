// Placeholder until this command group is built.
#include <iostream>

#include "cli/commands.h"

namespace tarvolk::cli {

int cmdApps(const Args&) {
  std::cerr << "tarvolk: this command is not available yet\n";
  return 1;
}

}  // namespace tarvolk::cli
