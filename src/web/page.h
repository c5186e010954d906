// The dashboard page: one document joined from src/web/page at build time
// (scripts/embed_page.cmake) and served unchanged at "/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolk::web {

namespace page {

// Where one inline script's content lies in the document, in bytes.
struct Span {
  std::size_t offset;
  std::size_t length;
};

// Defined in the generated source.
extern const unsigned char* const kDocument;
extern const std::size_t kDocumentSize;
extern const Span* const kScripts;
extern const std::size_t kScriptCount;

}  // namespace page

// The whole page.
std::string_view IndexHTML();

// The page's Content-Security-Policy: only its own inline scripts (by their
// SHA-256 hashes, computed once from the embedded bytes) may run.
const std::string& PageCSP();

}  // namespace tarvolk::web
