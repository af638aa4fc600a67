/*
 * Checks how a version record is turned into the process-wide tables and flags that tell what the
 * library can do. Most tests build a record by hand, pass it to libinfo_from_record and then read
 * the protocol list, feature names, counts and flags; the last one uses the library's own record.
 * These tables outlive a single test, so each test runs a discovery of its own before it looks at
 * them. The age of the record decides whether features come from bits or from names.
 */
#include "cmdline/tool_libinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorp/vorp.h"

namespace {

// The list must not be null and must end with a null pointer. Copying into strings makes the
// comparison go by content, not by address.
std::vector<std::string> names(const char *const *list) {
  std::vector<std::string> out;
  for (; *list; ++list) out.push_back(*list);
  return out;
}

// The braces zero every other field, so a test sets just what it needs and the rest reads as null
// or no bits.
VorpVersionInfo record(int age) {
  VorpVersionInfo info{};
  info.age = age;
  info.version = "9.9.9";
  return info;
}

}  // namespace

TEST(Capabilities, OldRecordBuildsFeatureNamesFromBits) {
  const char *const protos[] = {"dict", "FILE", "Http", "https", "sftp", nullptr};
  VorpVersionInfo info = record(9);
  info.protocols = protos;
  info.features = 0x4 | 0x10000 | 0x1 | 0x80;  // SSL, HTTP2, IPv6, AsynchDNS
  const char *const ignored[] = {"zstd", nullptr};
  info.feature_names = ignored;  // not valid before record version 10
  ASSERT_EQ(libinfo_from_record(&info), 0);

  // Table order, not bit order.
  EXPECT_EQ(names(feature_names), (std::vector<std::string>{"AsynchDNS", "HTTP2", "IPv6", "SSL"}));
  EXPECT_EQ(feature_count, 4u);
  EXPECT_TRUE(feature_ssl);
  EXPECT_TRUE(feature_http2);
  EXPECT_FALSE(feature_zstd);

  EXPECT_EQ(proto_count, 5u);
  // Compares addresses: the table is the record's own array, not a copy, so that array must live
  // as long as the table is used.
  EXPECT_EQ(built_in_protos, protos);
  // The library's own spelling is kept.
  EXPECT_EQ(proto_file, protos[1]);
  EXPECT_EQ(proto_http, protos[2]);
  EXPECT_EQ(proto_https, protos[3]);
  EXPECT_EQ(proto_sftp, protos[4]);
  EXPECT_EQ(proto_ftp, nullptr);
  EXPECT_EQ(proto_token("HTTP"), protos[2]);
  EXPECT_EQ(proto_token("dict"), protos[0]);
  EXPECT_EQ(proto_token("gopher"), nullptr);
  EXPECT_EQ(proto_token(nullptr), nullptr);
}

TEST(Capabilities, NamedFeaturesSetFlagsWithoutRegardToCase) {
  const char *const features[] = {"brotli", "hsts", "SSLS-EXPORT", "Wobble", "ECH", nullptr};
  VorpVersionInfo info = record(11);
  info.features = 0x8;  // libz by bit: ignored once names are given
  info.feature_names = features;
  // The flag follows from the start of this text; "libssh/0.10" further down lacks the 2 and
  // clears it again.
  info.libssh_version = "libssh2/1.10.0";
  ASSERT_EQ(libinfo_from_record(&info), 0);
  EXPECT_EQ(feature_names, features);
  EXPECT_EQ(feature_count, 5u);  // the unknown name is still counted
  EXPECT_TRUE(feature_brotli && feature_hsts && feature_ssls_export && feature_ech);
  EXPECT_FALSE(feature_libz);
  EXPECT_FALSE(feature_ssl);
  EXPECT_TRUE(feature_libssh2);
  // No protocol list: empty tables, never null.
  EXPECT_EQ(proto_count, 0u);
  ASSERT_NE(built_in_protos, nullptr);
  EXPECT_EQ(built_in_protos[0], nullptr);

  info.libssh_version = "libssh/0.10";
  ASSERT_EQ(libinfo_from_record(&info), 0);
  EXPECT_FALSE(feature_libssh2);
}

TEST(Capabilities, EveryDiscoveryStartsFromEmptyTables) {
  const char *const features[] = {"zstd", nullptr};
  VorpVersionInfo info = record(11);
  info.feature_names = features;
  ASSERT_EQ(libinfo_from_record(&info), 0);
  EXPECT_TRUE(feature_zstd);
  // A null record fails, yet the tables are emptied first, so zstd from the call before does not
  // linger.
  EXPECT_EQ(libinfo_from_record(nullptr), VORP_FAILED_INIT);
  EXPECT_FALSE(feature_zstd);
  EXPECT_EQ(feature_count, 0u);
}

TEST(Capabilities, ReadsTheLibrarysOwnRecord) {
  ASSERT_EQ(vorp_global_init(), VORP_OK);
  ASSERT_EQ(get_libvorp_info(), 0);
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(built_in_protos, info->protocols);
  EXPECT_EQ(feature_names, info->feature_names);
  size_t n = 0;
  while (info->protocols[n]) ++n;
  EXPECT_EQ(proto_count, n);
  vorp_global_cleanup();
}
