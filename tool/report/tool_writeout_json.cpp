// JSON forms of the write-out.
#include "report/tool_writeout_json.h"

#include <strings.h>

#include <cstring>

#include "vorp/vorp.h"

namespace {

// The buffer counts its terminator against this limit, so the escaped text may have at most 99999
// bytes. Escapes count at their expanded size, for example 2 bytes for a quote.
constexpr size_t kJsonStringMax = 100000;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Works byte by byte, so bytes from 0x80 up, such as UTF-8 sequences, pass through unchanged. A
// failed append has already freed the buffer, which loses the text quoted so far.
int jsonquoted(const char *text, size_t len, DynBuffer *out, bool lowercase) {
  for (size_t i = 0; i < len; ++i) {
    // Where plain char is signed, a byte from 0x80 up would be negative and wrongly pass the test
    // for control characters below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    int rc;
    switch (c) {
      case '\b': rc = vorpx_dyn_addn(out, "\\b", 2); break;
      case '\t': rc = vorpx_dyn_addn(out, "\\t", 2); break;
      case '\n': rc = vorpx_dyn_addn(out, "\\n", 2); break;
      case '\f': rc = vorpx_dyn_addn(out, "\\f", 2); break;
      case '\r': rc = vorpx_dyn_addn(out, "\\r", 2); break;
      case '"': rc = vorpx_dyn_addn(out, "\\\"", 2); break;
      case '\\': rc = vorpx_dyn_addn(out, "\\\\", 2); break;
      default:
        if (c < 32) {
          rc = vorpx_dyn_addf(out, "\\u%04x", c);
        } else {
          char ch = lowercase ? ascii_lower(static_cast<char>(c)) : static_cast<char>(c);
          rc = vorpx_dyn_addn(out, &ch, 1);
        }
        break;
    }
    if (rc) return rc;
  }
  return 0;
}

bool jsonWriteString(FILE *stream, const char *text, bool lowercase) {
  DynBuffer quoted(kJsonStringMax);
  // An empty text still needs a terminated buffer.
  if (vorpx_dyn_addn(&quoted, "", 0) || jsonquoted(text, std::strlen(text), &quoted, lowercase))
    return false;
  // Printing waits until the whole text is quoted, so a failure leaves the stream untouched and
  // the caller can write null instead.
  std::fprintf(stream, "\"%s\"", vorpx_dyn_ptr(&quoted));
  return true;
}

void ourWriteOutJSON(FILE *stream, const WriteOutVar *table, size_t count,
                     const WriteOutTransfer &xfer, int result) {
  std::fputs("{", stream);
  for (size_t i = 0; i < count; ++i) {
    // Directives have no writer and no value to show.
    if (!table[i].writer) continue;
    table[i].writer(stream, &table[i], xfer, result, true);
    // No test for the last member is needed, because vorp_version always follows.
    std::fputs(",", stream);
  }
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  std::fputs("\"vorp_version\":", stream);
  if (!info || !info->version || !jsonWriteString(stream, info->version, false))
    std::fputs("null", stream);
  std::fputs("}", stream);
}

HeaderPairs response_headers(VorpEasy *handle) {
  HeaderPairs headers;
  if (!handle) return headers;
  // Each call takes the previous header as its position, and null starts the walk. The strings are
  // copied into the pairs.
  for (VorpHeader *h = vorp_easy_nextheader(handle, VORP_HEADER_PLAIN, -1, nullptr); h;
       h = vorp_easy_nextheader(handle, VORP_HEADER_PLAIN, -1, h))
    headers.emplace_back(h->name ? h->name : "", h->value ? h->value : "");
  return headers;
}

void header_json_print(FILE *stream, const HeaderPairs &headers) {
  std::fputs("{", stream);
  bool first = true;
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string &name = headers[i].first;
    bool seen = false;
    // Names match without regard to case. Set-Cookie: a, Date: d, set-cookie: b gives
    // "set-cookie":["a","b"], then "date":["d"].
    for (size_t j = 0; j < i && !seen; ++j)
      seen = !strcasecmp(headers[j].first.c_str(), name.c_str());
    if (seen) continue;  // printed with its first occurrence
    if (!first) std::fputs(",\n", stream);
    first = false;
    jsonWriteString(stream, name.c_str(), true);
    std::fputs(":[", stream);
    bool first_value = true;
    // Starting at i is enough, since the check above found no earlier match.
    for (size_t j = i; j < headers.size(); ++j) {
      if (strcasecmp(headers[j].first.c_str(), name.c_str())) continue;
      if (!first_value) std::fputs(",", stream);
      first_value = false;
      if (!jsonWriteString(stream, headers[j].second.c_str(), false)) std::fputs("null", stream);
    }
    std::fputs("]", stream);
  }
  std::fputs("\n}", stream);
}

void headerJSON(FILE *stream, const WriteOutTransfer &xfer) {
  header_json_print(stream, response_headers(xfer.handle));
}
