// The numbers published in easy.h are the ones the inner layers act on.
#include "auth/auth.h"
#include "proxy/select.h"
#include "vorp/easy.h"

namespace {

using vorp::proxy::ProxyType;

// Checked while compiling, so changing a number on one side only stops the build, where it would
// otherwise silently select another proxy type.
constexpr bool same(ProxyType t, long v) { return static_cast<long>(t) == v; }
constexpr bool same_bit(vorp::auth::Method m, long v) { return static_cast<long>(m) == v; }

// The proxy type setter stores the caller's number as it is, within 0 to 7, so each of these
// values has to match exactly.
static_assert(same(ProxyType::kHttp, VORP_PROXY_HTTP));
static_assert(same(ProxyType::kHttp10, VORP_PROXY_HTTP_1_0));
static_assert(same(ProxyType::kHttps, VORP_PROXY_HTTPS));
static_assert(same(ProxyType::kHttps2, VORP_PROXY_HTTPS2));
static_assert(same(ProxyType::kSocks4, VORP_PROXY_SOCKS4));
static_assert(same(ProxyType::kSocks5, VORP_PROXY_SOCKS5));
static_assert(same(ProxyType::kSocks4a, VORP_PROXY_SOCKS4A));
static_assert(same(ProxyType::kSocks5h, VORP_PROXY_SOCKS5_HOSTNAME));

// Method bits are combined by the caller and stored without translation. One that differed here
// would switch on another method.
static_assert(same_bit(vorp::auth::kBasic, VORP_AUTH_BASIC));
static_assert(same_bit(vorp::auth::kDigest, VORP_AUTH_DIGEST));
static_assert(same_bit(vorp::auth::kNegotiate, VORP_AUTH_NEGOTIATE));
static_assert(same_bit(vorp::auth::kNtlm, VORP_AUTH_NTLM));
static_assert(same_bit(vorp::auth::kBearer, VORP_AUTH_BEARER));
static_assert(same_bit(vorp::auth::kAwsSigV4, VORP_AUTH_AWS_SIGV4));

}  // namespace
