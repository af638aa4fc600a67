#include "report/tool_xattr.h"

#include <sys/xattr.h>

#include <cstring>
#include <string>

#include "vorp/easy.h"
#include "vorp/url.h"

namespace {

struct XattrItem {
  const char *attr;
  VorpInfo info;
};

// Attributes taken from the transfer's information, in writing order.
constexpr XattrItem kMapping[] = {
    {"user.xdg.referrer.url", VORPINFO_REFERER},
    {"user.mime_type", VORPINFO_CONTENT_TYPE},
    {nullptr, VORPINFO_REFERER},
};

int set_attr(int fd, const char *attr, const char *value) {
  return fsetxattr(fd, attr, value, std::strlen(value), 0);
}

// The URL without user name and password: they must not end up in the file
// system for anyone who can read the file's attributes.
bool origin_url(const char *url, std::string *out) {
  VorpUrl *u = vorp_url();
  if (!u) return false;
  bool ok = vorp_url_set(u, VORP_UPART_URL, url, VORP_UF_GUESS_SCHEME) == VORP_URL_OK &&
            vorp_url_set(u, VORP_UPART_USER, nullptr, 0) == VORP_URL_OK &&
            vorp_url_set(u, VORP_UPART_PASSWORD, nullptr, 0) == VORP_URL_OK &&
            vorp_url_get(u, VORP_UPART_URL, out, 0) == VORP_URL_OK;
  vorp_url_cleanup(u);
  return ok;
}

}  // namespace

int fwrite_xattr(VorpEasy *handle, const char *url, int fd) {
  int rc = set_attr(fd, "user.creator", "vorp");
  if (rc) return rc;
  for (const XattrItem *item = kMapping; item->attr; item++) {
    const char *value = nullptr;
    if (vorp_easy_getinfo(handle, item->info, &value) != VORP_OK || !value) continue;
    rc = set_attr(fd, item->attr, value);
    if (rc) return rc;
  }
  std::string origin;
  if (!url || !origin_url(url, &origin)) return 1;
  return set_attr(fd, "user.xdg.origin.url", origin.c_str());
}
