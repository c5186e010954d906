// Build-time settings of the cloud client (region, default service address,
// release-signing key) and the two addresses the environment may override.
#pragma once

#include <string>

namespace tarvolk::region {

// The region fixed when the executable is built ("cn" by default); sent as
// the manifest's region and the update check's channel.
const std::string& Region();

// TARVOLK_CLOUD_URL when set and not empty, else the built-in default
// address (path /tarvolk). Used verbatim: no slash is added or removed.
std::string ServerBase();

// TARVOLK_DONATE_URL, or "" when unset or empty.
std::string DonationURL();

// The release-signing Ed25519 public key built into the executable, as
// standard base64 text (44 characters for a well-formed key).
const std::string& ReleaseKey();

}  // namespace tarvolk::region
