// Fuzz target for the URL handle: parse, read every part, rebuild and parse
// again (the rebuilt URL must be stable), then resolve a second line as a
// reference against the first.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vorp/url.h"

// Turns the low six bits of the first byte into parse flags and splits the rest at the first
// newline into a URL and a reference. Getter results are ignored while the parts are read, since
// only the rebuilt URL is compared; a mismatch aborts. The reference is resolved on a duplicate,
// so the first handle stays as parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  unsigned flags = 0;
  const unsigned kSetFlags[] = {VORP_UF_GUESS_SCHEME, VORP_UF_DEFAULT_SCHEME, VORP_UF_ANY_SCHEME,
                                VORP_UF_NO_USER,      VORP_UF_PATH_AS_IS,     VORP_UF_ALLOW_SPACE};
  // Bit i switches on kSetFlags[i]: 0x05 gives GUESS_SCHEME and ANY_SCHEME.
  for (int i = 0; i < 6; ++i)
    if (data[0] & (1u << i)) flags |= kSetFlags[i];
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string ref;
  size_t nl = text.find('\n');
  if (nl != std::string::npos) {
    // Copied before `resize` cuts it off: "a\nb" leaves text "a" and ref "b".
    ref = text.substr(nl + 1);
    text.resize(nl);
  }

  VorpUrl *u = vorp_url();
  if (!u) return 0;
  // Passed as a C string, so an embedded NUL ends the URL.
  if (vorp_url_set(u, VORP_UPART_URL, text.c_str(), flags) == VORP_URL_OK) {
    std::string s;
    for (int p = VORP_UPART_URL; p <= VORP_UPART_FRAGMENT; ++p) {
      for (unsigned gf : {0u, unsigned(VORP_UF_DECODE | VORP_UF_DEFAULT_PORT),
                          unsigned(VORP_UF_PUNYCODE | VORP_UF_NO_DEFAULT_PORT | VORP_UF_GET_EMPTY)})
        vorp_url_get(u, static_cast<VorpUrlPart>(p), &s, gf);
    }
    std::string whole;
    if (vorp_url_get(u, VORP_UPART_URL, &whole, 0) == VORP_URL_OK) {
      VorpUrl *again = vorp_url();
      std::string whole2;
      if (vorp_url_set(again, VORP_UPART_URL, whole.c_str(), flags | VORP_UF_ANY_SCHEME) !=
              VORP_URL_OK ||
          vorp_url_get(again, VORP_UPART_URL, &whole2, 0) != VORP_URL_OK || whole2 != whole)
        std::abort();
      vorp_url_cleanup(again);
    }
    // The newline test lets an empty reference through, as in "a\n".
    if (!ref.empty() || nl != std::string::npos) {
      VorpUrl *copy = vorp_url_dup(u);
      if (vorp_url_set(copy, VORP_UPART_URL, ref.c_str(), flags) == VORP_URL_OK)
        vorp_url_get(copy, VORP_UPART_URL, &s, 0);
      vorp_url_cleanup(copy);
    }
  }
  vorp_url_cleanup(u);
  return 0;
}
