// tarvolk_docs OUTDIR: writes the manual page and the shell completion
// scripts at build time, from the same tables as the executable (the
// scripts are the text `tarvolk completion SHELL` prints).
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/completion.h"
#include "cli/manual.h"
#include "util/fs.h"

int main(int argc, char** argv) {
  using namespace tarvolk;
  if (argc != 2) {
    std::cerr << "usage: tarvolk_docs OUTDIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, Result<std::string>>> files = {
      {"tarvolk.1", cli::ManPage()},
      {"tarvolk.bash", cli::CompletionScript("bash")},
      {"_tarvolk", cli::CompletionScript("zsh")},
      {"tarvolk.fish", cli::CompletionScript("fish")},
  };
  if (auto made = util::MakeDirs(dir, 0755); !made) {
    std::cerr << "tarvolk_docs: " << made.error().message << "\n";
    return 1;
  }
  for (const auto& [name, text] : files) {
    if (!text) {
      std::cerr << "tarvolk_docs: " << text.error().message << "\n";
      return 1;
    }
    if (auto written = util::WriteFileAtomic(dir + "/" + name, *text, 0644); !written) {
      std::cerr << "tarvolk_docs: " << written.error().message << "\n";
      return 1;
    }
  }
  return 0;
}
