// URL handle (placeholder until the parser lands).
#include "vorp/url.h"

#include <cstdlib>
#include <new>

struct VorpUrl {
  int unused = 0;
};

VorpUrl *vorp_url() { return new (std::nothrow) VorpUrl; }
VorpUrl *vorp_url_dup(const VorpUrl *src) {
  return src ? new (std::nothrow) VorpUrl(*src) : nullptr;
}
void vorp_url_cleanup(VorpUrl *url) { delete url; }
VorpUrlCode vorp_url_set(VorpUrl *url, VorpUrlPart, const char *, unsigned) {
  return url ? VORP_URL_MALFORMED : VORP_URL_BAD_HANDLE;
}
VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart, char **out, unsigned) {
  if (out) *out = nullptr;
  return url && out ? VORP_URL_MISSING : VORP_URL_BAD_HANDLE;
}
VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart, std::string *out, unsigned) {
  return url && out ? VORP_URL_MISSING : VORP_URL_BAD_HANDLE;
}
void vorp_url_free(char *text) { std::free(text); }
const char *vorp_url_strerror(VorpUrlCode) { return "URL error"; }
int vorp_url_result(VorpUrlCode code) { return code == VORP_URL_OK ? 0 : 3; }
int vorp_url_default_port(const char *) { return -1; }
