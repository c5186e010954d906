/*
 * Serves the embedded page together with a policy that lists a hash for each of its inline
 * scripts. The hashes are taken from the same bytes the route sends, so page and policy cannot
 * drift apart.
 */
#include "web/page.h"

#include <httplib.h>
#include <openssl/evp.h>

#include "web/answer.h"
#include "web/router.h"
#include "web/routes.h"

namespace tarvolk::web {

std::string_view IndexHTML() {
  return {reinterpret_cast<const char*>(page::kDocument), page::kDocumentSize};
}

namespace {

std::string scriptHash(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns each 3 bytes into 4 characters, plus a closing NUL that n leaves out: a 32-byte
  // SHA-256 digest gives 44.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string buildCSP() {
  std::string doc(IndexHTML());
  std::string scripts;
  for (size_t i = 0; i < page::kScriptCount; i++) {
    const auto& s = page::kScripts[i];
    // The leading space parts each hash from the directive name or the hash before it.
    scripts += ' ';
    scripts += scriptHash(std::string_view(doc).substr(s.offset, s.length));
  }
  return "default-src 'none'; script-src" + scripts +
         "; style-src 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace

const std::string& PageCSP() {
  // Built on the first call; C++ makes concurrent first callers wait for that one build.
  static const std::string csp = buildCSP();
  return csp;
}

void AddPageRoutes(Router& r) {
  r.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Content-Security-Policy", PageCSP());
    auto doc = IndexHTML();
    SendBody(res, std::string(doc.data(), doc.size()), "text/html; charset=utf-8");
  });
}

}  // namespace tarvolk::web
