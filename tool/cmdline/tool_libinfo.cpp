/*
 * Turns the library's capability record into process-wide tables that option handlers and the
 * version screen read. Discovery first resets the tables, then takes the protocol list, then the
 * feature names, and finally derives the single flags from those names. Old records without a name
 * list have their feature bits translated into names first, so both sorts share the same last
 * step. The tables mostly hold pointers into the record, which must therefore outlive them.
 * Nothing here locks, so discovery has to finish before other threads read.
 */
#include "cmdline/tool_libinfo.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "vorp/vorp.h"

namespace {

// A list holding just the closing null, so that loops over either list need no null check when
// nothing is known.
const char *const kNoNames[] = {nullptr};

struct FeatureRow {
  const char *name;
  bool *flag;    // null when no option tests it
  uint32_t bit;  // in the old feature bit set; 0 when it has none
};

// The row order is the order in which names from an old record's bits are listed. A row with bit 0
// can be reported by a name list but not by the bit set.
const FeatureRow kFeatureTable[] = {
    {"alt-svc", &feature_altsvc, 0x1000000},
    {"AsynchDNS", nullptr, 0x80},
    {"brotli", &feature_brotli, 0x800000},
    {"CharConv", nullptr, 0x1000},
    {"Debug", nullptr, 0x40},
    {"ECH", &feature_ech, 0},
    {"gsasl", nullptr, 0x20000000},
    {"GSS-API", nullptr, 0x20000},
    {"HSTS", &feature_hsts, 0x10000000},
    {"HTTP2", &feature_http2, 0x10000},
    {"HTTP3", &feature_http3, 0x2000000},
    {"HTTPS-proxy", &feature_httpsproxy, 0x200000},
    {"IDN", nullptr, 0x400},
    {"IPv6", nullptr, 0x1},
    {"Kerberos", nullptr, 0x40000},
    {"Largefile", nullptr, 0x200},
    {"libz", &feature_libz, 0x8},
    {"MultiSSL", nullptr, 0x400000},
    {"NTLM", &feature_ntlm, 0x10},
    {"NTLM_WB", nullptr, 0x8000},
    {"PSL", nullptr, 0x100000},
    {"SPNEGO", &feature_spnego, 0x100},
    {"SSL", &feature_ssl, 0x4},
    {"SSPI", nullptr, 0x800},
    {"SSLS-EXPORT", &feature_ssls_export, 0},
    {"threadsafe", nullptr, 0x40000000},
    {"TLS-SRP", &feature_tls_srp, 0x4000},
    {"TrackMemory", nullptr, 0x2000},
    {"Unicode", nullptr, 0x8000000},
    {"UnixSockets", nullptr, 0x80000},
    {"zstd", &feature_zstd, 0x4000000},
};
// Sizes built_features for the case that each row matches, plus the null, so a new row needs no
// other change.
constexpr size_t kFeatureRows = sizeof(kFeatureTable) / sizeof(kFeatureTable[0]);

// Names built from an old record's bit set, plus the closing null.
const char *built_features[kFeatureRows + 1];

struct ProtoSlot {
  const char *name;
  const char **slot;
};

const ProtoSlot kProtoSlots[] = {
    {"file", &proto_file}, {"ftp", &proto_ftp},     {"ftps", &proto_ftps},
    {"http", &proto_http}, {"https", &proto_https}, {"rtsp", &proto_rtsp},
    {"scp", &proto_scp},   {"sftp", &proto_sftp},   {"tftp", &proto_tftp},
};

// Needed before each fill, because libinfo_from_record counts upwards and sets flags without
// clearing them. Without it a second record would add to the first.
void reset_tables() {
  built_in_protos = kNoNames;
  proto_count = 0;
  feature_names = kNoNames;
  feature_count = 0;
  for (const ProtoSlot &p : kProtoSlots) *p.slot = nullptr;
  for (const FeatureRow &row : kFeatureTable)
    if (row.flag) *row.flag = false;
  feature_libssh2 = false;
}

}  // namespace

const char *const *built_in_protos = kNoNames;
size_t proto_count = 0;
const char *const *feature_names = kNoNames;
size_t feature_count = 0;

const char *proto_file = nullptr;
const char *proto_ftp = nullptr;
const char *proto_ftps = nullptr;
const char *proto_http = nullptr;
const char *proto_https = nullptr;
const char *proto_rtsp = nullptr;
const char *proto_scp = nullptr;
const char *proto_sftp = nullptr;
const char *proto_tftp = nullptr;

bool feature_altsvc = false;
bool feature_brotli = false;
bool feature_ech = false;
bool feature_hsts = false;
bool feature_http2 = false;
bool feature_http3 = false;
bool feature_httpsproxy = false;
bool feature_libz = false;
bool feature_ntlm = false;
bool feature_spnego = false;
bool feature_ssl = false;
bool feature_ssls_export = false;
bool feature_tls_srp = false;
bool feature_zstd = false;
bool feature_libssh2 = false;

// With a null record the tables are left empty rather than keeping what an earlier call found.
int libinfo_from_record(const VorpVersionInfo *info) {
  reset_tables();
  if (!info) return VORP_FAILED_INIT;

  if (info->protocols) {
    built_in_protos = info->protocols;
    for (const char *const *p = info->protocols; *p; ++p) {
      ++proto_count;
      // Stores the record's own pointer, not the literal from kProtoSlots. Protocols without a
      // slot are still counted and stay in the list.
      for (const ProtoSlot &slot : kProtoSlots)
        if (!strcasecmp(*p, slot.name)) *slot.slot = *p;
    }
  }

  // The age is tested before the name list is looked at, so that field is not read from older
  // records. For those, bits 0x1010000 give "alt-svc" and "HTTP2", in table order.
  if (info->age >= 10 && info->feature_names) {
    feature_names = info->feature_names;
  } else {
    size_t n = 0;
    for (const FeatureRow &row : kFeatureTable)
      if (row.bit && (info->features & row.bit)) built_features[n++] = row.name;
    built_features[n] = nullptr;
    feature_names = built_features;
  }

  // Names that have no row are counted too; they just set no flag.
  for (const char *const *f = feature_names; *f; ++f) {
    ++feature_count;
    for (const FeatureRow &row : kFeatureTable) {
      if (!strcasecmp(*f, row.name)) {
        if (row.flag) *row.flag = true;
        break;
      }
    }
  }

  // Seven characters are enough to tell "libssh2/1.0" from "libssh/1.0", which differ at the
  // seventh.
  feature_libssh2 = info->libssh_version && !std::strncmp(info->libssh_version, "libssh2", 7);
  return VORP_OK;
}

int get_libvorp_info() { return libinfo_from_record(vorp_version_info(VORP_VERSION_RECORD)); }

// Returns the pointer held in the library's list, the same one proto_http and its siblings hold
// when a name is listed once. An empty list or an unknown name gives null.
const char *proto_token(const char *name) {
  if (!name) return nullptr;
  // Asked for every header of every transfer: the cheap first-letter test
  // keeps the full compare to one or two rows.
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  const char first = low(name[0]);
  for (const char *const *p = built_in_protos; *p; ++p)
    if (low((*p)[0]) == first && !strcasecmp(*p, name)) return *p;
  return nullptr;
}
