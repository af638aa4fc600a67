// The write-out formatter: walks the template and prints transfer facts.
#include "report/tool_writeout.h"

#include <strings.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "report/tool_writeout_json.h"
#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"
#include "vorp/slist.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace {

// The longest table name, proxy_ssl_verify_result, has 23 characters. A longer row name needs a
// higher limit, or write_out_format will report it as unknown.
constexpr size_t kNameBufferMax = 24;   // names this long or longer never match
constexpr size_t kHeaderNameMax = 256;  // %header{} names shorter than this are looked up
constexpr size_t kOutputNameMax = 512;  // %output{} names up to 511 characters
constexpr size_t kCertsMax = 262144;

// The name is not escaped, so table names must stay free of quotes and backslashes.
void json_name(FILE *stream, const WriteOutVar *var) { std::fprintf(stream, "\"%s\":", var->name); }

// Common exit of the writers for a value that cannot be had: plain output gets nothing at all,
// JSON gets a null so that the key is still there.
int print_missing(FILE *stream, const WriteOutVar *var, bool use_json) {
  if (use_json) std::fprintf(stream, "\"%s\":null", var->name);
  return 1;
}

// Relies on the ids of each group being consecutive, from scheme to zone id. An unrelated id
// placed inside either range would be treated as a URL part.
bool is_url_part(WriteOutVarId id) {
  return (id >= VAR_INPUT_URLSCHEME && id <= VAR_INPUT_URLZONEID) ||
         (id >= VAR_INPUT_URLESCHEME && id <= VAR_INPUT_URLEZONEID);
}

VorpUrlPart url_part_of(WriteOutVarId id) {
  int offset = id >= VAR_INPUT_URLESCHEME ? id - VAR_INPUT_URLESCHEME : id - VAR_INPUT_URLSCHEME;
  // Indexed by distance from the group's scheme id, so these ten entries must keep the order of
  // the ids in both groups: scheme is offset 0 and zone id must be offset 9.
  static const VorpUrlPart parts[] = {
      VORP_UPART_SCHEME,   VORP_UPART_USER,   VORP_UPART_PASSWORD, VORP_UPART_OPTIONS,
      VORP_UPART_HOST,     VORP_UPART_PORT,   VORP_UPART_PATH,     VORP_UPART_QUERY,
      VORP_UPART_FRAGMENT, VORP_UPART_ZONEID,
  };
  return parts[offset];
}

// One part of the transfer's URL (url.*) or of the effective URL (urle.*).
bool url_part(const WriteOutVar *var, const WriteOutTransfer &xfer, std::string *out) {
  if (!xfer.url) return false;
  const char *source = xfer.url;
  // The urle ids replace the given URL with the one the handle reports. Without a handle or a
  // reported URL the part is missing; it does not fall back to the given URL.
  if (var->id >= VAR_INPUT_URLESCHEME) {
    source = nullptr;
    if (!xfer.handle || vorp_easy_getinfo(xfer.handle, VORPINFO_EFFECTIVE_URL, &source) || !source)
      return false;
  }
  VorpUrl *url = vorp_url();
  if (!url) return false;
  bool ok = false;
  if (!vorp_url_set(url, VORP_UPART_URL, source, VORP_UF_GUESS_SCHEME | VORP_UF_ANY_SCHEME)) {
    VorpUrlPart part = url_part_of(var->id);
    char *text = nullptr;
    unsigned flags = part == VORP_UPART_PORT ? static_cast<unsigned>(VORP_UF_DEFAULT_PORT) : 0u;
    if (!vorp_url_get(url, part, &text, flags) && text) {
      // Copied into the caller's string because the library's text is freed a few lines on, before
      // the caller prints it.
      out->assign(text);
      ok = true;
    }
    vorp_url_free(text);
  }
  vorp_url_cleanup(url);
  return ok;
}

// Takes its value from the handle when the row has an info code, from url_part for URL ids, and
// otherwise from the switch. Whatever leaves `valid` false ends in print_missing. `owned` is
// declared at the top because `value` may point into it until the printing is done.
int write_string(FILE *stream, const WriteOutVar *var, const WriteOutTransfer &xfer, int result,
                 bool use_json) {
  std::string owned;
  const char *value = nullptr;
  bool valid = false;
  if (var->info) {
    if (xfer.handle && !vorp_easy_getinfo(xfer.handle, static_cast<VorpInfo>(var->info), &value) &&
        value)
      valid = true;
  } else if (is_url_part(var->id)) {
    valid = url_part(var, xfer, &owned);
    // Taken after url_part has run, since assigning to the string may move its characters. When
    // the part is missing this is an empty text, which `valid` keeps from being printed.
    value = owned.c_str();
  } else {
    switch (var->id) {
      case VAR_ERRORMSG:
        // A successful transfer has no message, so JSON shows null. After a failure, an absent or
        // empty error buffer is replaced by the library's general text for the code.
        if (result) {
          value = xfer.error_buffer && *xfer.error_buffer ? xfer.error_buffer
                                                          : vorp_easy_strerror(result);
          valid = value != nullptr;
        }
        break;
      case VAR_FILENAME_EFFECTIVE:
        value = xfer.filename;
        valid = value != nullptr;
        break;
      case VAR_URL:
        value = xfer.url;
        valid = value != nullptr;
        break;
      case VAR_HTTP_VERSION: {
        long version = 0;
        if (xfer.handle && !vorp_easy_getinfo(xfer.handle, VORPINFO_HTTP_VERSION, &version)) {
          switch (version) {
            case VORP_HTTP_VERSION_ANY: value = "0"; break;
            case VORP_HTTP_VERSION_1_0: value = "1"; break;
            case VORP_HTTP_VERSION_1_1: value = "1.1"; break;
            case VORP_HTTP_VERSION_2:
            case VORP_HTTP_VERSION_2_TLS:
            case VORP_HTTP_VERSION_2_PRIOR: value = "2"; break;
            case VORP_HTTP_VERSION_3:
            case VORP_HTTP_VERSION_3_ONLY: value = "3"; break;
            // An unlisted version leaves `value` null and is then handled as missing.
            default: break;
          }
          valid = value != nullptr;
        }
        break;
      }
      case VAR_CERTS:
        if (xfer.certs && certs_text(*xfer.certs, &owned)) {
          value = owned.c_str();
          valid = true;
        }
        break;
      default: break;
    }
  }
  if (!valid) return print_missing(stream, var, use_json);
  if (use_json) {
    json_name(stream, var);
    // A text too long to quote still leaves the object well formed.
    if (!jsonWriteString(stream, value, false)) std::fputs("null", stream);
  } else {
    std::fputs(value, stream);
  }
  return 1;
}

// Rows with an info code read a long from the handle; the rest are filled from the transfer
// record. A row without an info code needs a case in the switch, or it is always reported as
// missing.
int write_long(FILE *stream, const WriteOutVar *var, const WriteOutTransfer &xfer, int result,
               bool use_json) {
  long value = 0;
  bool valid = false;
  if (var->info) {
    valid =
        xfer.handle && !vorp_easy_getinfo(xfer.handle, static_cast<VorpInfo>(var->info), &value);
  } else {
    valid = true;
    switch (var->id) {
      case VAR_EXITCODE: value = result; break;
      case VAR_NUM_HEADERS: value = static_cast<long>(xfer.num_headers); break;
      case VAR_NUM_RETRIES: value = static_cast<long>(xfer.num_retries); break;
      // Without a chain the count is 0, not missing, unlike the certs text itself.
      case VAR_NUM_CERTS: value = xfer.certs ? static_cast<long>(xfer.certs->size()) : 0; break;
      case VAR_URLNUM:
        // Numbers above the largest 32-bit signed value are treated as missing instead of being
        // converted.
        valid = xfer.url_num <= 2147483647u;
        value = static_cast<long>(xfer.url_num);
        break;
      default: valid = false; break;
    }
  }
  if (!valid) return print_missing(stream, var, use_json);
  if (use_json) {
    json_name(stream, var);
    std::fprintf(stream, "%ld", value);
  } else if (var->id == VAR_HTTP_CODE || var->id == VAR_RESPONSE_CODE ||
             var->id == VAR_HTTP_CONNECT) {
    // Plain output pads these codes to three digits, so 0 reads "000". The JSON branch above
    // prints a bare 0, since JSON numbers may not have leading zeros.
    std::fprintf(stream, "%03ld", value);
  } else {
    std::fprintf(stream, "%ld", value);
  }
  return 1;
}

// `result` is there only to match the writer signature in the table. There is no branch for a zero
// info code, so rows using this writer or write_time must have one.
int write_offset(FILE *stream, const WriteOutVar *var, const WriteOutTransfer &xfer, int result,
                 bool use_json) {
  (void)result;
  long long value = 0;
  if (!xfer.handle || vorp_easy_getinfo(xfer.handle, static_cast<VorpInfo>(var->info), &value))
    return print_missing(stream, var, use_json);
  if (use_json) json_name(stream, var);
  std::fprintf(stream, "%lld", value);
  return 1;
}

int write_time(FILE *stream, const WriteOutVar *var, const WriteOutTransfer &xfer, int result,
               bool use_json) {
  (void)result;
  long long us = 0;
  if (!xfer.handle || vorp_easy_getinfo(xfer.handle, static_cast<VorpInfo>(var->info), &us))
    return print_missing(stream, var, use_json);
  if (use_json) json_name(stream, var);
  unsigned long long value = static_cast<unsigned long long>(us);
  // Splits microseconds with integer arithmetic: 1234567 becomes 1.234567 and 50 becomes 0.000050.
  // Unlike floating-point formatting, this prints a point in every locale.
  std::fprintf(stream, "%llu.%06llu", value / 1000000, value % 1000000);
  return 1;
}

// Where the rest of the template goes.
struct OutputState {
  FILE *stream = nullptr;
  bool owned = false;  // opened by %output{}

  // Closes only a file that %output{} opened; the standard streams stay open for the rest of the
  // program. `stream` still holds the old pointer afterwards, so it must be replaced, as switch_to
  // does, or not used again.
  void release() {
    if (owned) std::fclose(stream);
    owned = false;
  }
  void switch_to(FILE *to, bool opened) {
    release();
    stream = to;
    owned = opened;
  }
};

}  // namespace

#define ROW(name, id, info, writer) \
  { name, id, info, writer }

// Must stay sorted by byte value, because find_variable does a binary search. The dot sorts before
// the underscore and the underscore before letters, hence url.zoneid, url_effective,
// urle.fragment. A row with a null writer needs its own case in write_out_format, whose default
// branch calls the writer unchecked. Rows with info 0 need handling by id inside their writer.
const WriteOutVar variables[] = {
    ROW("certs", VAR_CERTS, 0, write_string),
    ROW("conn_id", VAR_CONN_ID, VORPINFO_CONN_ID, write_offset),
    ROW("content_type", VAR_CONTENT_TYPE, VORPINFO_CONTENT_TYPE, write_string),
    ROW("errormsg", VAR_ERRORMSG, 0, write_string),
    ROW("exitcode", VAR_EXITCODE, 0, write_long),
    ROW("filename_effective", VAR_FILENAME_EFFECTIVE, 0, write_string),
    ROW("ftp_entry_path", VAR_FTP_ENTRY_PATH, VORPINFO_FTP_ENTRY_PATH, write_string),
    ROW("header_json", VAR_HEADER_JSON, 0, nullptr),
    ROW("http_code", VAR_HTTP_CODE, VORPINFO_RESPONSE_CODE, write_long),
    ROW("http_connect", VAR_HTTP_CONNECT, VORPINFO_CONNECT_CODE, write_long),
    ROW("http_version", VAR_HTTP_VERSION, 0, write_string),
    ROW("json", VAR_JSON, 0, nullptr),
    ROW("local_ip", VAR_LOCAL_IP, VORPINFO_LOCAL_IP, write_string),
    ROW("local_port", VAR_LOCAL_PORT, VORPINFO_LOCAL_PORT, write_long),
    ROW("method", VAR_METHOD, VORPINFO_METHOD, write_string),
    ROW("num_certs", VAR_NUM_CERTS, 0, write_long),
    ROW("num_connects", VAR_NUM_CONNECTS, VORPINFO_NUM_CONNECTS, write_long),
    ROW("num_headers", VAR_NUM_HEADERS, 0, write_long),
    ROW("num_redirects", VAR_NUM_REDIRECTS, VORPINFO_REDIRECT_COUNT, write_long),
    ROW("num_retries", VAR_NUM_RETRIES, 0, write_long),
    ROW("onerror", VAR_ONERROR, 0, nullptr),
    ROW("proxy_ssl_verify_result", VAR_PROXY_SSL_VERIFY_RESULT, VORPINFO_PROXY_VERIFY_RESULT,
        write_long),
    ROW("proxy_used", VAR_PROXY_USED, VORPINFO_PROXY_USED, write_long),
    ROW("redirect_url", VAR_REDIRECT_URL, VORPINFO_REDIRECT_URL, write_string),
    ROW("referer", VAR_REFERER, VORPINFO_REFERER, write_string),
    ROW("remote_ip", VAR_REMOTE_IP, VORPINFO_REMOTE_IP, write_string),
    ROW("remote_port", VAR_REMOTE_PORT, VORPINFO_REMOTE_PORT, write_long),
    ROW("response_code", VAR_RESPONSE_CODE, VORPINFO_RESPONSE_CODE, write_long),
    ROW("scheme", VAR_SCHEME, VORPINFO_SCHEME, write_string),
    ROW("size_download", VAR_SIZE_DOWNLOAD, VORPINFO_SIZE_DOWNLOAD, write_offset),
    ROW("size_header", VAR_SIZE_HEADER, VORPINFO_HEADER_SIZE, write_long),
    ROW("size_request", VAR_SIZE_REQUEST, VORPINFO_REQUEST_SIZE, write_long),
    ROW("size_upload", VAR_SIZE_UPLOAD, VORPINFO_SIZE_UPLOAD, write_offset),
    ROW("speed_download", VAR_SPEED_DOWNLOAD, VORPINFO_SPEED_DOWNLOAD, write_offset),
    ROW("speed_upload", VAR_SPEED_UPLOAD, VORPINFO_SPEED_UPLOAD, write_offset),
    ROW("ssl_verify_result", VAR_SSL_VERIFY_RESULT, VORPINFO_VERIFY_RESULT, write_long),
    ROW("stderr", VAR_STDERR, 0, nullptr),
    ROW("stdout", VAR_STDOUT, 0, nullptr),
    ROW("time_appconnect", VAR_TIME_APPCONNECT, VORPINFO_TIME_APPCONNECT, write_time),
    ROW("time_connect", VAR_TIME_CONNECT, VORPINFO_TIME_CONNECT, write_time),
    ROW("time_namelookup", VAR_TIME_NAMELOOKUP, VORPINFO_TIME_NAMELOOKUP, write_time),
    ROW("time_posttransfer", VAR_TIME_POSTTRANSFER, VORPINFO_TIME_POSTTRANSFER, write_time),
    ROW("time_pretransfer", VAR_TIME_PRETRANSFER, VORPINFO_TIME_PRETRANSFER, write_time),
    ROW("time_queue", VAR_TIME_QUEUE, VORPINFO_TIME_QUEUE, write_time),
    ROW("time_redirect", VAR_TIME_REDIRECT, VORPINFO_TIME_REDIRECT, write_time),
    ROW("time_starttransfer", VAR_TIME_STARTTRANSFER, VORPINFO_TIME_STARTTRANSFER, write_time),
    ROW("time_total", VAR_TIME_TOTAL, VORPINFO_TIME_TOTAL, write_time),
    ROW("tls_earlydata", VAR_TLS_EARLYDATA, VORPINFO_EARLYDATA_SENT, write_offset),
    ROW("url", VAR_URL, 0, write_string),
    ROW("url.fragment", VAR_INPUT_URLFRAGMENT, 0, write_string),
    ROW("url.host", VAR_INPUT_URLHOST, 0, write_string),
    ROW("url.options", VAR_INPUT_URLOPTIONS, 0, write_string),
    ROW("url.password", VAR_INPUT_URLPASSWORD, 0, write_string),
    ROW("url.path", VAR_INPUT_URLPATH, 0, write_string),
    ROW("url.port", VAR_INPUT_URLPORT, 0, write_string),
    ROW("url.query", VAR_INPUT_URLQUERY, 0, write_string),
    ROW("url.scheme", VAR_INPUT_URLSCHEME, 0, write_string),
    ROW("url.user", VAR_INPUT_URLUSER, 0, write_string),
    ROW("url.zoneid", VAR_INPUT_URLZONEID, 0, write_string),
    ROW("url_effective", VAR_EFFECTIVE_URL, VORPINFO_EFFECTIVE_URL, write_string),
    ROW("urle.fragment", VAR_INPUT_URLEFRAGMENT, 0, write_string),
    ROW("urle.host", VAR_INPUT_URLEHOST, 0, write_string),
    ROW("urle.options", VAR_INPUT_URLEOPTIONS, 0, write_string),
    ROW("urle.password", VAR_INPUT_URLEPASSWORD, 0, write_string),
    ROW("urle.path", VAR_INPUT_URLEPATH, 0, write_string),
    ROW("urle.port", VAR_INPUT_URLEPORT, 0, write_string),
    ROW("urle.query", VAR_INPUT_URLEQUERY, 0, write_string),
    ROW("urle.scheme", VAR_INPUT_URLESCHEME, 0, write_string),
    ROW("urle.user", VAR_INPUT_URLEUSER, 0, write_string),
    ROW("urle.zoneid", VAR_INPUT_URLEZONEID, 0, write_string),
    ROW("urlnum", VAR_URLNUM, 0, write_long),
    ROW("xfer_id", VAR_XFER_ID, VORPINFO_XFER_ID, write_offset),
};

#undef ROW

const size_t variable_count = sizeof(variables) / sizeof(variables[0]);
// Adding or removing a row fails to compile until this number is changed too.
static_assert(sizeof(variables) / sizeof(variables[0]) == 72, "one row per variable");

// Binary search over the half-open range from lo to hi, exact and case-sensitive. The length is
// passed because the name is a slice of the template with no terminator. Looking up "json" visits
// rows 36, 18, 9, 14, 12 and finally 11. An empty name sorts before every row and gives null.
const WriteOutVar *find_variable(const char *name, size_t len) {
  size_t lo = 0, hi = variable_count;
  std::string_view key(name, len);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int cmp = key.compare(variables[mid].name);
    if (cmp == 0) return &variables[mid];
    if (cmp < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// `info` must point to a VorpCertChain, as the cast cannot check it. The result is a copy, so it
// does not depend on how long the library keeps its own chain. Null gives an empty chain.
std::vector<StringList> cert_chain_lines(const void *info) {
  if (!info) return {};
  return *static_cast<const VorpCertChain *>(info);
}

bool certs_text(const std::vector<StringList> &chain, std::string *out) {
  DynBuffer text(kCertsMax);
  // Without this, a chain with no lines would reach the final assign with a buffer that nothing
  // was ever added to.
  if (vorpx_dyn_addn(&text, "", 0)) return false;
  for (const StringList &cert : chain) {
    for (const std::string &line : cert) {
      const char *p = line.c_str();
      // Drops the "cert:" label in any letter case; other labels stay in the text.
      if (!strncasecmp(p, "cert:", 5)) p += 5;
      if (vorpx_dyn_add(&text, p)) return false;
      size_t len = vorpx_dyn_len(&text);
      // Adds a line end only where the text so far lacks one, so "Cert:A" followed by "B" and its
      // own newline gives two lines, not three. An empty line after a finished one adds nothing.
      if ((!len || vorpx_dyn_ptr(&text)[len - 1] != '\n') && vorpx_dyn_addn(&text, "\n", 1))
        return false;
    }
  }
  // Reached only when every append worked; on failure the caller's string is left unchanged.
  out->assign(vorpx_dyn_ptr(&text), vorpx_dyn_len(&text));
  return true;
}

// Copies the template to the current stream byte by byte, replacing percent and backslash
// sequences on the way. %output{}, %{stderr} and %{stdout} change the stream for everything after
// them. The return value is 0 in all cases, also when a name is unknown or a file cannot be
// opened.
int write_out_format(FILE *standard, const char *format, const WriteOutTransfer &xfer, int result) {
  OutputState out;
  out.stream = standard;
  const char *p = format;
  bool done = false;
  while (*p && !done) {
    if (*p == '%') {
      if (!p[1]) {
        std::fputc('%', out.stream);
        ++p;
      } else if (p[1] == '%') {
        std::fputc('%', out.stream);
        p += 2;
      } else if (p[1] == '{') {
        const char *name = p + 2;
        const char *end = std::strchr(name, '}');
        if (!end) {
          // With no closing brace the opener is printed literally and scanning resumes right
          // behind it, so escapes and variables in the remaining text still work. %header{ is
          // treated alike.
          std::fputs("%{", out.stream);
          p += 2;
          continue;
        }
        size_t len = static_cast<size_t>(end - name);
        const WriteOutVar *var = len < kNameBufferMax ? find_variable(name, len) : nullptr;
        if (!var) {
          // The complaint goes to tool_stderr, not to the current output. The sequence itself
          // yields nothing and formatting continues.
          std::fprintf(tool_stderr, "vorp: unknown --write-out variable: '%.*s'\n",
                       static_cast<int>(len), name);
        } else {
          switch (var->id) {
            case VAR_HEADER_JSON: headerJSON(out.stream, xfer); break;
            case VAR_JSON:
              ourWriteOutJSON(out.stream, variables, variable_count, xfer, result);
              break;
            // With result 0 the loop ends here, so nothing after this point takes effect,
            // including stream switches. Text before it has already been written.
            case VAR_ONERROR: done = result == 0; break;
            case VAR_STDERR: out.switch_to(tool_stderr, false); break;
            // Returns to the stream the caller passed in, which need not be the C stdout.
            case VAR_STDOUT: out.switch_to(standard, false); break;
            default: var->writer(out.stream, var, xfer, result, false); break;
          }
        }
        p = end + 1;
      } else if (!std::strncmp(p, "%header{", 8)) {
        const char *name = p + 8;
        const char *end = std::strchr(name, '}');
        if (!end) {
          std::fputs("%header{", out.stream);
          p = name;
          continue;
        }
        size_t len = static_cast<size_t>(end - name);
        // An overlong name, a missing handle or a header that is not found prints nothing, and no
        // message is given.
        if (len < kHeaderNameMax && xfer.handle) {
          std::string wanted(name, len);
          VorpHeader *header = nullptr;
          if (!vorp_easy_header(xfer.handle, wanted.c_str(), 0, VORP_HEADER_PLAIN, -1, &header) &&
              header && header->value)
            std::fputs(header->value, out.stream);
        }
        p = end + 1;
      } else if (!std::strncmp(p, "%output{", 8)) {
        const char *name = p + 8;
        // %output{>>log} appends to "log", while %output{log} truncates it first.
        bool append = name[0] == '>' && name[1] == '>';
        if (append) name += 2;
        const char *end = std::strchr(name, '}');
        if (!end) {
          std::fputs("%output{", out.stream);
          p = name;
          continue;
        }
        size_t len = static_cast<size_t>(end - name);
        if (len < kOutputNameMax) {
          std::string file_name(name, len);
          FILE *file = std::fopen(file_name.c_str(), append ? "a" : "w");
          // The switch happens only once the new file is open, so after a failed open the text
          // keeps going to the previous stream.
          if (file) out.switch_to(file, true);
        }
        p = end + 1;
      } else {
        // An unknown sequence such as %x is printed unchanged, both characters.
        std::fputc('%', out.stream);
        std::fputc(p[1], out.stream);
        p += 2;
      }
    } else if (*p == '\\') {
      switch (p[1]) {
        case 'n': std::fputc('\n', out.stream); break;
        case 'r': std::fputc('\r', out.stream); break;
        case 't': std::fputc('\t', out.stream); break;
        case '\0':
          std::fputc('\\', out.stream);
          // Steps over the backslash alone and skips the advance by two below, which would jump
          // past the terminating NUL and read beyond the template.
          ++p;
          continue;
        default:
          // Unknown escapes keep their backslash. A doubled backslash lands here too: both are
          // printed and consumed, so an "n" after them is an ordinary letter.
          std::fputc('\\', out.stream);
          std::fputc(p[1], out.stream);
          break;
      }
      p += 2;
    } else {
      std::fputc(*p++, out.stream);
    }
  }
  // Closes a file still open from %output{}, which also flushes what stdio holds for it.
  out.release();
  return 0;
}

int write_out_format(const char *format, const WriteOutTransfer &xfer, int result) {
  return write_out_format(stdout, format, xfer, result);
}
