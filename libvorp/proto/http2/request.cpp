/*
 * Rewrites an HTTP/1 request head as an HTTP/2 header list, and prints such a list back as text
 * for the trace. request_headers takes the head line by line from next_line, drops what
 * connection_specific names, and holds the fields aside until the request line and Host have
 * yielded the pseudo-headers. trace_head works from the finished list, so it shows the request
 * after that filtering. No state is kept between calls.
 */
#include "proto/http2/request.h"

#include "proto/http1/response.h"
#include "util/ascii.h"

namespace vorp::http2 {

namespace {

// The comparison is exact, so request_headers lowers the name before asking.
bool connection_specific(std::string_view name) {
  for (std::string_view n :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host"})
    if (name == n) return true;
  return false;
}

// The next line of the head without its ending; false at the end.
bool next_line(std::string_view *rest, std::string_view *line) {
  if (rest->empty()) return false;
  size_t nl = rest->find('\n');
  *line = rest->substr(0, nl);
  *rest = nl == std::string_view::npos ? std::string_view() : rest->substr(nl + 1);
  // Lines may end in CRLF or in a bare LF.
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

}  // namespace

bool request_headers(std::string_view head, std::string_view scheme, HeaderList *out) {
  out->clear();
  std::string_view rest = head, line;
  if (!next_line(&rest, &line)) return false;
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  // The target runs from the first space to the last, so "GET /a b HTTP/1.1" gives "/a b"; a line
  // with a single space has sp2 equal to sp1 and is refused.
  if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
  std::string method(line.substr(0, sp1));
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  HeaderList fields;
  std::string authority;
  while (next_line(&rest, &line) && !line.empty()) {
    size_t colon = line.find(':');
    // A line without a name is skipped and does not fail the request.
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name = ascii::lowered(std::string(http1::trim(line.substr(0, colon))));
    std::string value(http1::trim(line.substr(colon + 1)));
    if (name == "host") {
      authority = value;
      continue;
    }
    if (connection_specific(name)) continue;
    if (name == "te" && !http1::iequals(value, "trailers")) continue;
    // Without an interim answer to wait for, the body simply follows.
    if (name == "expect" && http1::iequals(value, "100-continue")) continue;
    fields.emplace_back(std::move(name), std::move(value));
  }
  out->emplace_back(":method", method);
  // In HTTP/2 a CONNECT carries neither :scheme nor :path.
  if (method == "CONNECT") {
    out->emplace_back(":authority", authority.empty() ? target : authority);
  } else {
    out->emplace_back(":scheme", std::string(scheme));
    // An absolute-form target (asked by the user) names the authority itself.
    std::string path = target;
    size_t sep = target.find("://");
    if (!target.empty() && target.front() != '/' && target != "*" && sep != std::string::npos) {
      size_t slash = target.find('/', sep + 3);
      if (authority.empty()) authority = target.substr(sep + 3, slash - sep - 3);
      path = slash == std::string::npos ? "/" : target.substr(slash);
    }
    if (!authority.empty()) out->emplace_back(":authority", authority);
    out->emplace_back(":path", path);
  }
  for (auto &f : fields) out->push_back(std::move(f));
  return true;
}

std::string trace_head(const HeaderList &headers) {
  std::string method, path, authority, fields;
  for (const auto &[name, value] : headers) {
    // :scheme matches none of these branches and so stays out of the trace.
    if (name == ":method")
      method = value;
    else if (name == ":path")
      path = value;
    else if (name == ":authority")
      authority = value;
    else if (name.empty() || name.front() != ':')
      fields += name + ": " + value + "\r\n";
  }
  if (path.empty()) path = authority;  // CONNECT
  std::string out = method + " " + path + " HTTP/2\r\n";
  if (!authority.empty()) out += "Host: " + authority + "\r\n";
  return out + fields + "\r\n";
}

}  // namespace vorp::http2
