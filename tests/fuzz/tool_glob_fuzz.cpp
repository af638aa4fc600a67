// Fuzz target for URL patterns: parse, expand a bounded number of texts, and
// fill a template (the text after the first newline) after each one. Every
// expansion must fit the pattern's length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glob/tool_urlglob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));
  std::string tmpl = "#1#2#3";
  size_t nl = text.find('\n');
  if (nl != std::string::npos) {
    tmpl = text.substr(nl + 1);
    text.resize(nl);
  }
  UrlGlob *glob = nullptr;
  int64_t count = 0;
  if (glob_url(&glob, text.c_str(), &count, nullptr)) return 0;
  if (count < 1) std::abort();
  for (int i = 0; i < 64; ++i) {
    char *url = nullptr;
    if (glob_next_url(&url, glob) || !url) break;
    if (std::strlen(url) > text.size()) std::abort();
    std::free(url);
    char *name = nullptr;
    if (!glob_match_url(&name, tmpl.c_str(), glob)) std::free(name);
  }
  glob_cleanup(&glob);
  return 0;
}
