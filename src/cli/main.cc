// tarvolk: disk cleaning and system care. The entry point only dispatches.
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  tarvolk::cli::Args args(argv + 1, argv + argc);
  int status = tarvolk::cli::Dispatch(args);
  std::cout.flush();
  return status;
}
