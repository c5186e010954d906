#include "region/region.h"

#include <cstdlib>

// The build supplies these (CMake cache variables TARVOLK_REGION,
// TARVOLK_CLOUD_BASE, TARVOLK_RELEASE_PUBKEY); the fallbacks keep a
// hand-compiled file buildable.
#ifndef TARVOLK_REGION
#define TARVOLK_REGION "cn"
#endif
#ifndef TARVOLK_CLOUD_BASE
#define TARVOLK_CLOUD_BASE "https://cloud.tarvolk.app/tarvolk"
#endif
#ifndef TARVOLK_RELEASE_PUBKEY
#define TARVOLK_RELEASE_PUBKEY ""
#endif

namespace tarvolk::region {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

const std::string& Region() {
  static const std::string region = TARVOLK_REGION;
  return region;
}

std::string ServerBase() {
  std::string base = env("TARVOLK_CLOUD_URL");
  return base.empty() ? std::string(TARVOLK_CLOUD_BASE) : base;
}

std::string DonationURL() { return env("TARVOLK_DONATE_URL"); }

const std::string& ReleaseKey() {
  static const std::string key = TARVOLK_RELEASE_PUBKEY;
  return key;
}

}  // namespace tarvolk::region
