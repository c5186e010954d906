#include "cloud/cloud.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "region/region.h"

namespace tarvolk::cloud {

namespace {

constexpr long kTotalLimitMs = 5000;
constexpr size_t kMaxBody = size_t{1} << 20;

// libcurl, with the thirty-odd libraries it brings, is loaded on the first
// request rather than at every start: most commands never go online. Its
// global set-up runs once, under the guard of the static below; it is never
// undone, as a request may still be under way when the process exits.
struct Curl {
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  std::string error;  // why requests cannot be made; empty when they can
};

template <typename Fn>
bool symbol(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

Curl loadCurl() {
  Curl c;
#ifdef __APPLE__
  const char* names[] = {"libcurl.4.dylib", "libcurl.dylib"};
#else
  const char* names[] = {"libcurl.so.4", "libcurl.so"};
#endif
  void* lib = nullptr;
  for (const char* name : names) {
    if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  }
  if (lib == nullptr) {
    const char* why = dlerror();
    c.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
    return c;
  }
  CURLcode (*global_init)(long) = nullptr;
  if (!symbol(lib, "curl_global_init", global_init) ||
      !symbol(lib, "curl_easy_init", c.easy_init) ||
      !symbol(lib, "curl_easy_cleanup", c.easy_cleanup) ||
      !symbol(lib, "curl_easy_setopt", c.easy_setopt) ||
      !symbol(lib, "curl_easy_perform", c.easy_perform) ||
      !symbol(lib, "curl_easy_getinfo", c.easy_getinfo) ||
      !symbol(lib, "curl_easy_strerror", c.easy_strerror)) {
    c.error = "cannot load libcurl: a function is missing";
    return c;
  }
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    c.error = c.easy_strerror(code);
  }
  return c;
}

const Curl& curl() {
  static const Curl loaded = loadCurl();
  return loaded;
}

struct Sink {
  std::string* body;
  size_t max;
  bool over = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * count;
  if (len > sink->max - sink->body->size()) {
    sink->over = true;
    return 0;  // anything but len ends the transfer
  }
  sink->body->append(data, len);
  return len;
}

std::string tooLarge(size_t max) {
  return "response larger than " + std::to_string(max) + " bytes";
}

// One JSON value from the start of the body (what follows is ignored).
Result<nlohmann::json> decodeJSON(const std::string& body) {
  nlohmann::json j;
  std::istringstream in(body);
  try {
    in >> j;
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  return j;
}

// A member that must be text when present; null and absent read as "".
bool textMember(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The page uses the address directly as an image source: only https and
// raster data addresses, never http, javascript: or SVG (which can script).
bool safeImage(std::string_view img) {
  if (startsWith(img, "https:")) return true;
  for (std::string_view type : {"png", "jpeg", "gif", "webp"}) {
    std::string prefix = "data:image/" + std::string(type);
    if (startsWith(img, prefix) && img.size() > prefix.size() &&
        (img[prefix.size()] == ';' || img[prefix.size()] == ',')) {
      return true;
    }
  }
  return false;
}

bool verifyEd25519(const std::string& key, const std::string& sig, const std::string& msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

// The digits of a version part without leading zeros, "" for 0 and for a
// part holding anything else.
std::string_view partValue(std::string_view part) {
  for (char c : part) {
    if (c < '0' || c > '9') return {};
  }
  size_t first = part.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : part.substr(first);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UpdateCheck& u) {
  j = nlohmann::ordered_json::object();
  j["has_update"] = u.HasUpdate;
  if (!u.Version.empty()) j["version"] = u.Version;
  if (!u.Notes.empty()) j["notes"] = u.Notes;
  if (!u.URL.empty()) j["url"] = u.URL;
}

Result<Response> get(const std::string& url, bool httpRedirects, size_t maxBody) {
  const Curl& lib = curl();
  if (!lib.error.empty()) return Fail(lib.error);
  // One handle per request: a libcurl handle must never be used by two
  // threads at once, and the page fetches the manifest and the release
  // record side by side.
  std::unique_ptr<CURL, void (*)(CURL*)> h(lib.easy_init(), lib.easy_cleanup);
  if (!h) return Fail("cannot create an HTTP client");
  Response res;
  Sink sink{&res.Body, maxBody};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalLimitMs);
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, httpRedirects ? "http,https" : "https");
#else
  lib.easy_setopt(c, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS,
                  httpRedirects ? long{CURLPROTO_HTTP | CURLPROTO_HTTPS} : long{CURLPROTO_HTTPS});
#endif
  lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode code = lib.easy_perform(c);
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED) return Fail(tooLarge(maxBody));
  if (code != CURLE_OK) return Fail(errbuf[0] ? std::string(errbuf) : lib.easy_strerror(code));
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.Status);
  return res;
}

bool decodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    bool alpha = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                 ch == '+' || ch == '/';
    if (ch == '=') {
      if (i + 2 < text.size()) return false;  // padding only in the last two places
      ++pad;
    } else if (!alpha || pad > 0) {
      return false;
    }
  }
  std::string buf(text.size() / 4 * 3, '\0');
  if (!text.empty()) {
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
  }
  buf.resize(buf.size() - pad);
  out = std::move(buf);
  return true;
}

bool versionGreater(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    for (size_t dot; (dot = s.find('.')) != std::string_view::npos; s.remove_prefix(dot + 1)) {
      parts.push_back(s.substr(0, dot));
    }
    parts.push_back(s);
    return parts;
  };
  auto pa = split(a), pb = split(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::string_view x = i < pa.size() ? partValue(pa[i]) : std::string_view{};
    std::string_view y = i < pb.size() ? partValue(pb[i]) : std::string_view{};
    // Compared as digit strings, never converted: a 20-digit part must not
    // overflow. Without leading zeros, the longer number is the larger.
    if (x.size() != y.size()) return x.size() > y.size();
    if (int c = x.compare(y); c != 0) return c > 0;
  }
  return false;
}

Result<AdsManifest> fetchAds(const std::string& base, const std::string& regionName) {
  auto res = get(base + "/ads?region=" + regionName, startsWith(base, "http://"), kMaxBody);
  if (!res) return std::unexpected(res.error());
  if (res->Status != 200) return Fail("ads: HTTP " + std::to_string(res->Status));
  auto j = decodeJSON(res->Body);
  if (!j) return std::unexpected(j.error());
  AdsManifest m;
  if (j->is_null()) return m;
  if (!j->is_object()) return Fail("ads: manifest is not an object");
  auto list = j->find("donate_qrs");
  if (list == j->end() || list->is_null()) return m;
  if (!list->is_array()) return Fail("ads: donate_qrs is not a list");
  for (const auto& e : *list) {
    DonateQR qr;
    if (!e.is_null() &&
        (!e.is_object() || !textMember(e, "label", qr.Label) || !textMember(e, "img", qr.Img))) {
      return Fail("ads: bad donate_qrs entry");
    }
    if (safeImage(qr.Img)) m.DonateQRs.push_back(std::move(qr));
  }
  return m;
}

Result<UpdateCheck> checkUpdate(const std::string& base, const std::string& regionName,
                                const std::string& running, const std::string& publicKey) {
  auto res = get(base + "/latest?channel=" + regionName + "&os=macos&v=" + running,
                 startsWith(base, "http://"), kMaxBody);
  if (!res) return std::unexpected(res.error());
  if (res->Status != 200) return Fail("appcast: HTTP " + std::to_string(res->Status));
  auto j = decodeJSON(res->Body);
  if (!j) return std::unexpected(j.error());
  std::string version, notes, url, sig;
  if (!j->is_null() &&
      (!j->is_object() || !textMember(*j, "version", version) || !textMember(*j, "notes", notes) ||
       !textMember(*j, "url", url) || !textMember(*j, "sig", sig))) {
    return Fail("appcast: bad release record");
  }
  std::string sigBytes, keyBytes;
  if (!decodeBase64(sig, sigBytes)) return Fail("appcast: bad signature encoding");
  if (!decodeBase64(publicKey, keyBytes) || keyBytes.size() != 32) {
    return Fail("appcast: bad public key");
  }
  // The message joins three texts with "|": were "|" allowed in the version
  // or the address, one signed record could be re-split into another (the
  // notes' tail moved into the url). Notes may hold it: they sit between
  // the two separators, which the version and url then pin down.
  bool unambiguous = version.find('|') == std::string::npos && url.find('|') == std::string::npos;
  if (!unambiguous || sigBytes.size() != 64 ||
      !verifyEd25519(keyBytes, sigBytes, version + "|" + notes + "|" + url)) {
    return Fail("appcast: signature verification failed");
  }
  return UpdateCheck{versionGreater(version, running), version, notes, url};
}

Result<AdsManifest> FetchAds() { return fetchAds(region::ServerBase(), region::Region()); }

Result<UpdateCheck> CheckUpdate(const std::string& running) {
  return checkUpdate(region::ServerBase(), region::Region(), running, region::ReleaseKey());
}

}  // namespace tarvolk::cloud
