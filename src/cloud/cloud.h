// The cloud client, the program's only outbound traffic: the donation
// manifest and the signed release record, each one HTTPS GET with a 5 s
// total limit. Nothing is cached; every call makes a fresh request on its
// own connection handle, so calls are thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tarvolk::cloud {

// One donation image: its caption and the address the page shows.
struct DonateQR {
  std::string Label;
  std::string Img;

  bool operator==(const DonateQR&) const = default;
};

// The donation manifest: only "donate_qrs" is read.
struct AdsManifest {
  std::vector<DonateQR> DonateQRs;
};

// The outcome of an update check. JSON: "has_update", then "version",
// "notes", "url", each left out when empty.
struct UpdateCheck {
  bool HasUpdate = false;
  std::string Version;
  std::string Notes;
  std::string URL;

  bool operator==(const UpdateCheck&) const = default;
};
void to_json(nlohmann::ordered_json& j, const UpdateCheck& u);

// GET ServerBase() + "/ads?region=" + Region(). Fails with the transport's
// message, "ads: HTTP %d" for a status other than 200, the decoder's message,
// or "response larger than 1048576 bytes". Images whose address is neither
// https: nor a data:image/(png|jpeg|gif|webp) address are dropped.
Result<AdsManifest> FetchAds();

// GET ServerBase() + "/latest?channel=" + Region() + "&os=macos&v=" +
// running, verifies the record's Ed25519 signature over
// "version|notes|url" with ReleaseKey() and compares versions. Fails with
// the transport's message, "appcast: HTTP %d", the decoder's message,
// "appcast: bad signature encoding", "appcast: bad public key" or
// "appcast: signature verification failed" (also for a version or url
// holding "|", which would make the signed message ambiguous).
Result<UpdateCheck> CheckUpdate(const std::string& running);

// True when `a` is a newer dotted version than `b`. Parts are compared as
// numbers of any length (leading zeros ignored); a missing part, or one
// holding anything but the digits 0-9, counts as 0.
bool versionGreater(std::string_view a, std::string_view b);

// --- internal, exposed for tests ---

// Body and status of one GET.
struct Response {
  long Status = 0;
  std::string Body;
};

// One GET of `url` with the client's settings: 5 s total, system trust
// store, proxies from the environment, redirects followed (to https only
// unless `httpRedirects`), no signals, a body beyond `maxBody` bytes a
// failure ("response larger than N bytes").
Result<Response> get(const std::string& url, bool httpRedirects, size_t maxBody);

// FetchAds / CheckUpdate against the given base address and key.
Result<AdsManifest> fetchAds(const std::string& base, const std::string& region);
Result<UpdateCheck> checkUpdate(const std::string& base, const std::string& region,
                                const std::string& running, const std::string& publicKey);

// Standard base64 with padding, strict (no whitespace, no stray characters);
// false on malformed input.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace tarvolk::cloud
