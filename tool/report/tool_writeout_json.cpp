// JSON forms of the write-out.
#include "report/tool_writeout_json.h"

#include <cstring>
#include <unordered_map>

#include "vorp/vorp.h"

namespace {

constexpr size_t kJsonStringMax = 100000;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int jsonquoted(const char *text, size_t len, DynBuffer *out, bool lowercase) {
  for (size_t i = 0; i < len; ++i) {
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
  std::fprintf(stream, "\"%s\"", vorpx_dyn_ptr(&quoted));
  return true;
}

void ourWriteOutJSON(FILE *stream, const WriteOutVar *table, size_t count,
                     const WriteOutTransfer &xfer, int result) {
  std::fputs("{", stream);
  for (size_t i = 0; i < count; ++i) {
    if (!table[i].writer) continue;
    table[i].writer(stream, &table[i], xfer, result, true);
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
  for (VorpHeader *h = vorp_easy_nextheader(handle, VORP_HEADER_PLAIN, -1, nullptr); h;
       h = vorp_easy_nextheader(handle, VORP_HEADER_PLAIN, -1, h))
    headers.emplace_back(h->name ? h->name : "", h->value ? h->value : "");
  return headers;
}

void header_json_print(FILE *stream, const HeaderPairs &headers) {
  // Names in order of first occurrence, each with all its values; a map
  // keeps this linear for responses with many headers.
  std::vector<std::pair<std::string, std::vector<const std::string *>>> groups;
  std::unordered_map<std::string, size_t> index;
  for (const auto &[name, value] : headers) {
    std::string key = name;
    for (char &c : key) c = ascii_lower(c);
    auto [it, added] = index.emplace(key, groups.size());
    if (added) groups.emplace_back(std::move(key), std::vector<const std::string *>());
    groups[it->second].second.push_back(&value);
  }
  std::fputs("{", stream);
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i) std::fputs(",\n", stream);
    jsonWriteString(stream, groups[i].first.c_str(), true);
    std::fputs(":[", stream);
    for (size_t j = 0; j < groups[i].second.size(); ++j) {
      if (j) std::fputs(",", stream);
      if (!jsonWriteString(stream, groups[i].second[j]->c_str(), false)) std::fputs("null", stream);
    }
    std::fputs("]", stream);
  }
  std::fputs("\n}", stream);
}

void headerJSON(FILE *stream, const WriteOutTransfer &xfer) {
  header_json_print(stream, response_headers(xfer.handle));
}
