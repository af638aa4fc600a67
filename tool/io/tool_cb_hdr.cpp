#include "io/tool_cb_hdr.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cmdline/tool_libinfo.h"
#include "core/tool_transfer.h"
#include "io/tool_output.h"
#include "support/tool_msgs.h"
#include "support/tool_strparse.h"
#include "vorp/easy.h"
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
  // Control characters in a server-chosen name would reach terminals and
  // scripts that list the file: each becomes "_".
  for (char &c : *name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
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

int tool_write_headers(HeaderCallbackData *hdrcbdata, FILE *stream) {
  int rc = 0;
  for (const std::string &h : hdrcbdata->headers) {
    if (std::fwrite(h.data(), 1, h.size(), stream) != h.size()) {
      rc = 1;
      break;
    }
  }
  hdrcbdata->headers.clear();
  hdrcbdata->headers.shrink_to_fit();
  return rc;
}

namespace {

constexpr size_t kFail = static_cast<size_t>(-1);

// --etag-save: the tag of a successful response replaces the saved one.
bool save_etag(OutputStream *etag_save, std::string_view tag) {
  FILE *out = etag_save->stream;
  // Only a file of our own is emptied first: standard output may be the
  // user's file holding other output, or a pipe that cannot be truncated.
  if (etag_save->regular_file && ftruncate(fileno(out), 0)) return false;
  std::fwrite(tag.data(), 1, tag.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  return true;
}

// -J: the body output takes the name from a Content-Disposition line. False
// when the transfer must fail.
bool take_cd_filename(PerTransfer *per, std::string_view line) {
  OutputStream *outs = &per->outs;
  ToolConfig *config = per->config;
  HeaderCallbackData *hdrcbdata = &per->hdrcbdata;
  std::string name;
  if (parse_cd_filename(line, &name)) {
    // Too late: body or shown headers went to another file already.
    if (outs->stream) return false;
    if (config->output_dir && !config->output_dir->empty()) name = *config->output_dir + "/" + name;
    char *copy = strdup(name.c_str());
    if (!copy) return false;
    if (outs->owns_filename) std::free(outs->filename);
    outs->filename = copy;
    outs->owns_filename = true;
    outs->from_content_disposition = true;
    outs->regular_file = true;
    outs->opened_by_tool = false;
    hdrcbdata->honor_cd_filename = false;
    if (!tool_create_output_file(outs, config)) return false;
    if (tool_write_headers(hdrcbdata, outs->stream)) return false;
  }
  if (!outs->stream && outs->filename && !tool_create_output_file(outs, config)) return false;
  if (outs->stream && tool_write_headers(hdrcbdata, outs->stream)) return false;
  return true;
}

// num_headers counts the header lines of the last response only.
void count_header(PerTransfer *per, std::string_view line) {
  if (line.find(':') != std::string_view::npos) {
    if (per->header_block_ended) {
      per->header_block_ended = false;
      per->num_headers = 0;
    }
    per->num_headers++;
  } else if (!line.empty() && (line[0] == '\r' || line[0] == '\n')) {
    per->header_block_ended = true;
  }
}

}  // namespace

size_t tool_header_cb(char *ptr, size_t size, size_t nmemb, void *userdata) {
  auto *per = static_cast<PerTransfer *>(userdata);
  ToolConfig *config = per->config;
  GlobalSettings *global = config->global;
  HeaderCallbackData *hdrcbdata = &per->hdrcbdata;
  OutputStream *outs = &per->outs;
  const size_t cb = size * nmemb;
  std::string_view line(ptr, cb);

  if (config->dump_header && per->heads.stream) {
    size_t rc = std::fwrite(ptr, 1, cb, per->heads.stream);
    if (rc != cb) return rc;
    if (std::fflush(per->heads.stream)) {
      errorf(global, "Failed writing headers to %s", config->dump_header->c_str());
      return kFail;
    }
  }

  const char *scheme_name = nullptr;
  vorp_easy_getinfo(per->handle, VORPINFO_SCHEME, &scheme_name);
  const char *scheme = proto_token(scheme_name);
  const bool http = scheme && (scheme == proto_http || scheme == proto_https);
  long response = 0;
  if (http) vorp_easy_getinfo(per->handle, VORPINFO_RESPONSE_CODE, &response);

  if (http && response >= 200 && response <= 399) {
    std::string_view tag;
    if (config->etag_save && per->etag_save.stream && starts_nocase(line, "etag:")) {
      if (parse_etag(line, &tag) && !save_etag(&per->etag_save, tag)) return kFail;
    } else if (hdrcbdata->honor_cd_filename) {
      constexpr std::string_view kHeader = "Content-disposition:";
      if (cb > kHeader.size() && starts_nocase(line, kHeader) && !take_cd_filename(per, line))
        return kFail;
      if (hdrcbdata->honor_cd_filename && config->show_headers) {
        // Held back until the output file is known; counted already now.
        if (config->write_out) count_header(per, line);
        hdrcbdata->headers.emplace_back(line);
        return cb;
      }
    }
  }

  if (config->write_out) count_header(per, line);

  if (config->show_headers &&
      (http || (scheme && (scheme == proto_rtsp || scheme == proto_file)))) {
    if (!outs->stream && (!outs->filename || !tool_create_output_file(outs, config))) return kFail;
    // Lines held back earlier go first.
    if (!hdrcbdata->headers.empty() && tool_write_headers(hdrcbdata, outs->stream)) return kFail;
    const char *effective = nullptr;
    const bool styled = global->is_tty && global->styled_output;
    if (styled) vorp_easy_getinfo(per->handle, VORPINFO_EFFECTIVE_URL, &effective);
    print_header_line(outs->stream, line, styled, effective);
  }
  return cb;
}
