// An HTTP/1 request head turned into an HTTP/2 header list. The head is the
// one the transfer built with every custom-header rule already applied, so
// both wire formats send the same fields.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorp::http2 {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Pseudo-headers first (:method, :scheme, :authority from Host, :path),
// then the fields with lower-case names; the ones bound to an HTTP/1
// connection are left out ("TE" only as "trailers"). False when the head
// has no request line.
bool request_headers(std::string_view head, std::string_view scheme, HeaderList *out);

// The request as the trace shows it: "GET /path HTTP/2", "Host: ..." and
// the fields, one "name: value" line each, ending with an empty line.
std::string trace_head(const HeaderList &headers);

}  // namespace vorp::http2
