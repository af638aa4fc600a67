/*
 * Builds the client's upgrade headers and checks the server's answer against them. The key from
 * make_key goes to upgrade_headers and again to check_response, which works out the expected
 * accept value through accept_for. The same protocols list has to go to both calls, because the
 * check looks up the server's choice in it. Nothing is stored here between calls, so the caller
 * holds the key.
 */
#include "proto/ws/handshake.h"

#include "auth/hash.h"
#include "proto/ws/codes.h"
#include "util/ascii.h"

namespace vorp::ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Whether the comma-separated `list` holds `token` (without regard to case).
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (ascii::iequals(ascii::trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Returns the first match and counts them all, so that a caller can refuse duplicates. The pointer
// is into `headers`; null goes with a count of 0.
const std::string *find(const HeaderList &headers, std::string_view name, int *count) {
  const std::string *found = nullptr;
  *count = 0;
  for (const auto &[n, v] : headers) {
    if (!ascii::iequals(n, name)) continue;
    if (!found) found = &v;
    ++*count;
  }
  return found;
}

}  // namespace

// An empty std::function is tested first, since calling one throws. The 16 bytes become 24
// characters of base64.
std::string make_key(const Random &random) {
  unsigned char raw[16];
  if (!random || !random(raw, sizeof raw)) return {};
  return auth::base64_encode(std::string_view(reinterpret_cast<char *>(raw), sizeof raw));
}

// The key is hashed as its base64 text, not decoded first.
std::string accept_for(std::string_view key) {
  return auth::base64_encode(auth::digest(auth::Hash::kSha1, std::string(key) + std::string(kGuid)));
}

std::vector<std::string> upgrade_headers(std::string_view key, std::string_view protocols) {
  std::vector<std::string> out = {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                                  "Sec-WebSocket-Key: " + std::string(key)};
  if (!protocols.empty()) out.push_back("Sec-WebSocket-Protocol: " + std::string(protocols));
  return out;
}

int check_response(int status, const HeaderList &headers, std::string_view key, std::string_view protocols,
                   std::string *why) {
  auto bad = [&](std::string text) {
    *why = std::move(text);
    return rc::kWeirdReply;
  };
  if (status != 101) return bad("the server did not switch to WebSocket (status " + std::to_string(status) + ")");
  int n = 0;
  const std::string *upgrade = find(headers, "Upgrade", &n);
  if (!upgrade || !has_token(*upgrade, "websocket")) return bad("the server's Upgrade header is not websocket");
  const std::string *connection = find(headers, "Connection", &n);
  if (!connection || !has_token(*connection, "upgrade")) return bad("the server's Connection header lacks upgrade");
  std::string expect = accept_for(key);
  const std::string *accept = find(headers, "Sec-WebSocket-Accept", &n);
  // Base64 is case-sensitive, so this comparison is exact, unlike the token checks above.
  if (!accept || n != 1 || ascii::trim(*accept) != expect) return bad("the server's Sec-WebSocket-Accept does not match");
  // We offer no extensions, so the server may not pick one.
  if (find(headers, "Sec-WebSocket-Extensions", &n)) return bad("the server chose an extension that was not offered");
  const std::string *proto = find(headers, "Sec-WebSocket-Protocol", &n);
  // A missing header is fine. The empty test is needed because has_token would match an empty
  // value against a gap in a list such as "a,,b".
  if (proto && (n != 1 || ascii::trim(*proto).empty() || ascii::trim(*proto).find(',') != std::string_view::npos ||
                !has_token(protocols, ascii::trim(*proto))))
    return bad("the server chose a subprotocol that was not offered");
  return rc::kOk;
}

}  // namespace vorp::ws
