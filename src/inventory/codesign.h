// The developer team of a program, read in-process from the code signature
// embedded in its Mach-O file (thin or universal): the code directory of
// the signature names the team that signed it. No child process; reads a
// few small parts of the file.
#pragma once

#include <string>
#include <string_view>

namespace tarvolk::inventory {

// The team identifier in the code signature of the Mach-O file `bytes`
// (the whole file, or at least its headers and signature); empty when the
// data is no Mach-O file, carries no signature, or its signature names no
// team. For a universal file the first slice with a team counts. Pure;
// never reads outside `bytes`.
std::string TeamIDOf(std::string_view bytes);

// TeamIDOf the program at `path`, read through a descriptor (no link at
// the last step is followed); empty when it cannot be read. Thread-safe.
std::string TeamID(const std::string& path);

// The team of the bundle's main program ("Contents/MacOS/" and its
// CFBundleExecutable); empty when unknown.
std::string BundleTeamID(const std::string& bundle);

}  // namespace tarvolk::inventory
