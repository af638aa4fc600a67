#pragma once

// What the transfer library can do, read once at start from its capability
// record into process-wide tables.

#include <cstddef>

struct VorpVersionInfo;

// Protocol and feature names, in the library's order, each list ending with
// a null entry. Empty (never null) before discovery ran.
extern const char *const *built_in_protos;
extern size_t proto_count;
extern const char *const *feature_names;
extern size_t feature_count;

// The library's own text for these protocols when it has them, else null.
extern const char *proto_file;
extern const char *proto_ftp;
extern const char *proto_ftps;
extern const char *proto_http;
extern const char *proto_https;
extern const char *proto_rtsp;
extern const char *proto_scp;
extern const char *proto_sftp;
extern const char *proto_tftp;

// Features that the option handlers test.
extern bool feature_altsvc;
extern bool feature_brotli;
extern bool feature_ech;
extern bool feature_hsts;
extern bool feature_http2;
extern bool feature_http3;
extern bool feature_httpsproxy;
extern bool feature_libz;
extern bool feature_ntlm;
extern bool feature_spnego;
extern bool feature_ssl;
extern bool feature_ssls_export;
extern bool feature_tls_srp;
extern bool feature_zstd;
extern bool feature_libssh2;

// Asks the library; 0, or 2 when it gives no capability record.
int get_libvorp_info();
// Fills the tables from a given record (resets them first); 0, or 2 for null.
int libinfo_from_record(const VorpVersionInfo *info);
// The library's own text for a protocol name (any case), or null.
const char *proto_token(const char *name);
