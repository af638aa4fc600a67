#include "io/tool_cb_hdr.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "support/tool_strparse.h"
#include "vorp/slist.h"
#include "vorp/strutil.h"
#include "vorp/url.h"

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compares `text` with the start of `word`, ignoring case, over the whole
// length of `text`.
bool prefix_of_nocase(std::string_view text, std::string_view word) {
  if (text.size() > word.size()) return false;
  return !strncasecmp(text.data(), word.data(), text.size());
}

bool starts_nocase(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && !strncasecmp(line.data(), word.data(), word.size());
}

// Terminals that announce an older VTE do not handle hyperlinks.
bool hyperlinks_supported() {
  char *vte = vorp_getenv("VTE_VERSION");
  if (!vte) return true;
  const char *cursor = vte;
  int64_t version = 0;
  bool ok = vorpx_str_number(&cursor, &version, INT64_MAX) == SCAN_OK && version >= 4802;
  std::free(vte);
  return ok;
}

// The value of a Location line (after the colon, with its blanks and line
// end), printed as a hyperlink to the URL it resolves to.
void print_location(FILE *out, std::string_view value, const char *effective_url) {
  if (!hyperlinks_supported() || !effective_url) {
    std::fwrite(value.data(), 1, value.size(), out);
    return;
  }
  size_t blanks = 0;
  while (blanks < value.size() && (value[blanks] == ' ' || value[blanks] == '\t')) blanks++;
  std::string_view shown = value.substr(blanks);
  std::string_view target = shown;
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
    target.remove_suffix(1);

  bool linked = false;
  std::string full;
  if (VorpUrl *u = vorp_url()) {
    std::string text(target);
    std::string scheme;
    if (vorp_url_set(u, VORP_UPART_URL, effective_url, 0) == VORP_URL_OK &&
        vorp_url_set(u, VORP_UPART_URL, text.c_str(), 0) == VORP_URL_OK &&
        vorp_url_get(u, VORP_UPART_URL, &full, VORP_UF_NO_DEFAULT_PORT) == VORP_URL_OK &&
        vorp_url_get(u, VORP_UPART_SCHEME, &scheme, 0) == VORP_URL_OK) {
      linked = scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
    }
    vorp_url_cleanup(u);
  }
  if (!linked) {
    std::fwrite(value.data(), 1, value.size(), out);
    return;
  }
  std::fprintf(out, "%.*s\33]8;;%s\33\\%.*s\33]8;;\33\\", static_cast<int>(blanks), value.data(),
               full.c_str(), static_cast<int>(shown.size()), shown.data());
}

}  // namespace

bool parse_cd_filename(std::string_view line, std::string *name) {
  constexpr std::string_view kHeader = "Content-disposition:";
  if (line.size() <= kHeader.size() || !starts_nocase(line, kHeader)) return false;
  // A NUL ends the line as far as the name is concerned.
  line = line.substr(0, line.find('\0'));
  size_t p = kHeader.size();
  for (;;) {
    while (p < line.size() && !ascii_alpha(line[p])) p++;
    if (line.size() - p < 9) return false;
    if (line.compare(p, 9, "filename=") == 0) break;
    size_t semi = line.find(';', p);
    if (semi == std::string_view::npos) return false;
    p = semi + 1;
  }
  std::string_view value = line.substr(p + 9);
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
    char quote = value[0];
    value.remove_prefix(1);
    value = value.substr(0, value.find(quote));
  } else {
    value = value.substr(0, value.find(';'));
  }
  // Only the last path component: the server must not pick the directory.
  size_t slash = value.rfind('/');
  if (slash != std::string_view::npos) {
    value.remove_prefix(slash + 1);
    if (value.empty()) return false;
  }
  size_t backslash = value.rfind('\\');
  if (backslash != std::string_view::npos) {
    value.remove_prefix(backslash + 1);
    if (value.empty()) return false;
  }
  value = value.substr(0, value.find('\r'));
  value = value.substr(0, value.find('\n'));
  // "." and ".." name directories, never a file to write.
  if (value.empty() || value == "." || value == "..") return false;
  name->assign(value);
  return true;
}

bool parse_etag(std::string_view line, std::string_view *tag) {
  if (!starts_nocase(line, "etag:") || line.back() != '\n') return false;
  std::string_view value = line.substr(5);
  while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::strchr(" \t\n\v\f\r", value.back()) && value.back() != '\0')
    value.remove_suffix(1);
  if (value.empty()) return false;
  *tag = value;
  return true;
}

void print_header_line(FILE *out, std::string_view line, bool styled, const char *effective_url) {
  size_t colon = line.find(':');
  if (!styled || colon == std::string_view::npos) {
    std::fwrite(line.data(), 1, line.size(), out);
    return;
  }
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  std::fprintf(out, "\33[1m%.*s\33[0m:", static_cast<int>(name.size()), name.data());
  if (prefix_of_nocase(name, "Location"))
    print_location(out, value, effective_url);
  else
    std::fwrite(value.data(), 1, value.size(), out);
}

int tool_write_headers(HdrCbData *hdrcbdata, FILE *stream) {
  int rc = 0;
  for (VorpSlist *h = hdrcbdata->headers; h; h = h->next) {
    size_t len = std::strlen(h->data);
    if (std::fwrite(h->data, 1, len, stream) != len) {
      rc = 1;
      break;
    }
  }
  vorp_slist_free_all(hdrcbdata->headers);
  hdrcbdata->headers = nullptr;
  return rc;
}
