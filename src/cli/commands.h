// One handler per command word. Each takes the arguments after the word,
// writes to standard output and standard error, and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace tarvolk::cli {

using Args = std::vector<std::string>;

int cmdScan(const Args& args);         // cmd_scan.cc
int cmdClean(const Args& args);        // cmd_clean.cc
int cmdTrash(const Args& args);        // cmd_clean.cc
int cmdRestore(const Args& args);      // cmd_restore.cc
int cmdApps(const Args& args);         // cmd_apps.cc
int cmdUninstall(const Args& args);    // cmd_uninstall.cc
int cmdLargeFiles(const Args& args);   // cmd_disk.cc
int cmdSpaceLens(const Args& args);    // cmd_disk.cc
int cmdDuplicates(const Args& args);   // cmd_duplicates.cc
int cmdPrivacy(const Args& args);      // cmd_privacy.cc
int cmdMaintenance(const Args& args);  // cmd_maintenance.cc
int cmdSmartclean(const Args& args);   // cmd_smartclean.cc
int cmdDashboard(const Args& args);    // cmd_dashboard.cc

// The usage text, printed by `help` and after an unknown command.
std::string UsageText();

// Dispatches on args[0] (the program name excluded). Returns the exit status.
int Dispatch(const Args& args);

}  // namespace tarvolk::cli
