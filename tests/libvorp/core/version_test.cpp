/*
 * Checks the library's version record against the options it was built with. The VORP_HAVE_*
 * macros are turned into constants, from which the tests work out the feature names, the bits and
 * the library versions the record must show. The record's lists are arrays of C strings that end
 * with a null pointer, so they are walked until that null. A last test checks the texts of the
 * error codes.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "built_schemes.h"
#include "vorp/vorp.h"

TEST(VersionRecord, AnswersKnownAgesOnly) {
  ASSERT_EQ(vorp_global_init(), VORP_OK);
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->age, VORP_VERSION_RECORD);
  EXPECT_NE(info->version, nullptr);
  ASSERT_NE(info->protocols, nullptr);
  ASSERT_NE(info->feature_names, nullptr);
  // A caller built for a newer record than the library knows gets null, not a shorter record it
  // might read past.
  EXPECT_EQ(vorp_version_info(VORP_VERSION_RECORD + 1), nullptr);
  vorp_global_cleanup();
}

// Which optional libraries this build has (the library's own VORP_HAVE_*).
#if defined(VORP_HAVE_OPENSSL) || defined(VORP_HAVE_WOLFSSL)
constexpr bool kOpenssl = true;
#else
// Either TLS library makes this true, as the features that hang on it are expected with both.
// Constants rather than #ifdef let the rules below be one plain table.
constexpr bool kOpenssl = false;
#endif
#ifdef VORP_HAVE_ZLIB
constexpr bool kZlib = true;
#else
constexpr bool kZlib = false;
#endif
#ifdef VORP_HAVE_BROTLI
constexpr bool kBrotli = true;
#else
constexpr bool kBrotli = false;
#endif
#ifdef VORP_HAVE_ZSTD
constexpr bool kZstd = true;
#else
constexpr bool kZstd = false;
#endif
#ifdef VORP_HAVE_NGHTTP2
constexpr bool kNghttp2 = true;
#else
constexpr bool kNghttp2 = false;
#endif
#ifdef VORP_HAVE_HTTP3
constexpr bool kHttp3 = true;
#else
constexpr bool kHttp3 = false;
#endif
#ifdef VORP_HAVE_CARES
constexpr bool kCares = true;
#else
constexpr bool kCares = false;
#endif
#ifdef VORP_HAVE_PSL
constexpr bool kPsl = true;
#else
constexpr bool kPsl = false;
#endif
#ifdef VORP_HAVE_LIBSSH2
constexpr bool kSsh = true;
#else
constexpr bool kSsh = false;
#endif
#ifdef VORP_HAVE_IDN2
constexpr bool kIdn2 = true;
#else
constexpr bool kIdn2 = false;
#endif

TEST(VersionRecord, ListsWhatIsBuiltIn) {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  std::vector<std::string> protocols, features;
  for (const char *const *p = info->protocols; *p; ++p) protocols.push_back(*p);
  for (const char *const *p = info->feature_names; *p; ++p) features.push_back(*p);
  EXPECT_EQ(protocols, built_schemes());
  // The whole list in case-blind order, the QUIC libraries among the names.
  EXPECT_TRUE(std::is_sorted(features.begin(), features.end(), [](const auto &a, const auto &b) {
    // Case must be ignored here: in plain byte order "HSTS" would come before "alt-svc", since
    // capitals sort first.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }));
  // Entries with a slash are library versions, not features. They are moved out so that what is
  // left can be compared with the rules name by name.
  std::vector<std::string> libraries;
  for (auto it = features.begin(); it != features.end();) {
    if (it->find('/') == std::string::npos) {
      ++it;
      continue;
    }
    libraries.push_back(*it);
    // erase() returns the entry after the removed one, so only the branch that keeps an entry
    // steps forward.
    it = features.erase(it);
  }
  if (kHttp3) {
    // Stops before the indexing below if an entry is missing. The sorted order fixes the places:
    // "nghttp3" comes before "ngtcp2".
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_TRUE(std::regex_match(libraries[0], std::regex("nghttp3/[0-9]+\\.[0-9]+\\.[0-9]+.*")))
        << libraries[0];
    EXPECT_TRUE(std::regex_match(libraries[1], std::regex("ngtcp2/[0-9]+\\.[0-9]+\\.[0-9]+.*")))
        << libraries[1];
  } else {
    EXPECT_TRUE(libraries.empty());
  }

  // Every name in its listed (case-blind alphabetical) place, with the rule
  // that puts it there and its bit in the old bit set. "optional" names come
  // with work in progress: never listed without their library, and once
  // listed held to the same place as the rest.
  struct Rule {
    const char *name;
    bool built;
    // 0 for a feature that has a name but no bit; it then adds nothing to either mask.
    uint32_t bit;
    bool optional;
  };
  const Rule rules[] = {
      {"alt-svc", true, VORP_FEATURE_ALTSVC, false},
      {"AsynchDNS", kCares, VORP_FEATURE_ASYNCHDNS, false},
      {"brotli", kBrotli, VORP_FEATURE_BROTLI, false},
      {"HSTS", true, VORP_FEATURE_HSTS, false},
      {"HTTP2", kNghttp2, VORP_FEATURE_HTTP2, false},
      {"HTTP3", kHttp3, VORP_FEATURE_HTTP3, false},
      {"HTTPS-proxy", kOpenssl, 0, true},
      {"IDN", kIdn2, 0, true},
      {"IPv6", true, VORP_FEATURE_IPV6, false},
      {"Largefile", true, VORP_FEATURE_LARGEFILE, false},
      {"libz", kZlib, VORP_FEATURE_LIBZ, false},
      {"PSL", kPsl, VORP_FEATURE_PSL, false},
      {"SSL", kOpenssl, VORP_FEATURE_SSL, false},
      {"SSLS-EXPORT", kOpenssl, 0, false},
      {"UnixSockets", true, VORP_FEATURE_UNIXSOCKETS, false},
      {"zstd", kZstd, VORP_FEATURE_ZSTD, false},
  };
  auto listed = [&](const char *name) {
    return std::find(features.begin(), features.end(), name) != features.end();
  };
  std::vector<std::string> want;
  uint32_t want_bits = 0, known_bits = 0;
  for (const Rule &r : rules) {
    // Collected before the skip, so the bit of a feature that is not built is still checked, and
    // must be clear. Without zstd, for example, its bit is in known_bits but not in want_bits.
    known_bits |= r.bit;
    // An optional feature that is built but not listed is let through. One listed without its
    // library is not added to want, so the comparison below fails.
    if (!r.built || (r.optional && !listed(r.name))) continue;
    want.push_back(r.name);
    want_bits |= r.bit;
  }
  EXPECT_EQ(features, want);
  // The old bit set says the same for readers of older records.
  EXPECT_EQ(info->features & known_bits, want_bits);

  if (kCares) {
    EXPECT_GT(info->ares_num, 0);
  }
  EXPECT_EQ(info->libz_version != nullptr, kZlib);
  ASSERT_NE(info->ssl_version, nullptr);
  // No space means a single name/version token, so only one TLS library is reported.
  EXPECT_EQ(std::string(info->ssl_version).find(' '), std::string::npos);
  // The TLS library the build chose, by the name the tool's warnings use.
#ifdef VORP_TLS_WOLFSSL
  EXPECT_EQ(std::string(info->ssl_version).rfind("wolfSSL/", 0), 0u) << info->ssl_version;
#else
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/", 0), 0u) << info->ssl_version;
#endif
  if (kSsh) {
    ASSERT_NE(info->libssh_version, nullptr);
    EXPECT_EQ(std::string(info->libssh_version).rfind("libssh2/", 0), 0u);
  } else {
    EXPECT_EQ(info->libssh_version, nullptr);
  }
}

// The first loop alone would pass if the fallback text were reworded, since no code would match
// the old words; the second loop pins that text. 101 checks the number right after the highest
// known code, 100.
TEST(VersionRecord, EveryCodeHasText) {
  for (int code : {0,  1,  2,  3,  4,  5,  6,  7,  8,  12, 18, 22, 23, 25, 26, 27, 28, 33,
                   35, 36, 37, 42, 43, 45, 47, 48, 52, 55, 56, 58, 59, 60, 61, 63, 65, 66,
                   67, 77, 82, 90, 91, 93, 97, 100, 9, 21, 70, 73, 78, 79})
    EXPECT_STRNE(vorp_easy_strerror(code), "Unknown error code") << code;
  // Numbers outside the published table have no text.
  for (int code : {9999, 101, 110, 121, 130, 139})
    EXPECT_STREQ(vorp_easy_strerror(code), "Unknown error code") << code;
}
