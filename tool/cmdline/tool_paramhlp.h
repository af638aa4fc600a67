// Argument value parsers: every option handler turns its argument text into
// a value through one of these. Each returns a ParamResult.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/tool_cfgable.h"

int str2num(int32_t *val, const char *str);
int str2unum(int32_t *val, const char *str);
int str2unummax(int32_t *val, const char *str, int32_t max);
int oct2nummax(int32_t *val, const char *str, int32_t max);
int str2offset(int64_t *val, const char *str);
// Seconds with an optional fraction, in milliseconds.
int secs2ms(int32_t *val, const char *str);
// A byte count with an optional unit letter (B, K, M, G); `name` goes into warnings.
int str2size(GlobalSettings *global, const char *str, const char *name, int64_t *val);
// --rate: stores the interval between transfer starts into rate_interval_ms.
int parse_rate(GlobalSettings *global, const char *str);

// Replaces `field` with a copy of `str`; empty text only when allowed.
int copy_argument(OptString *field, const char *str, bool allow_empty);
// Splits "name[:passphrase]" with backslash escapes of the colon.
void split_cert_pass(const char *str, OptString *cert, OptString *pass);
int add2list(StringList *list, const char *str);

// The starting set of --proto-redir.
extern const char *const redirect_default_protocols[];
// Applies a protocol list like "-all,https" to `start` (null-terminated) and
// stores the comma-joined, sorted result in `field`.
int proto2num(ToolConfig *config, const char *const *start, OptString *field, const char *str);
int check_protocol(const char *str);

int32_t ftpfilemethod(ToolConfig *config, const char *str);
int32_t ftpcccmethod(ToolConfig *config, const char *str);
int32_t delegation(ToolConfig *config, const char *str);
int str2tls_max(int32_t *val, const char *str);
// The value words the four parsers above accept, by long option name: the
// word at `index`, or null past the last one and for other options. For the
// manual page and shell completion.
const char *option_keyword(const char *option, size_t index);

// --data-urlencode and --url-query: "[name]=content", "[name]@file" or
// "content", with the content percent-encoded and blanks as "+".
int urlencode_data(GlobalSettings *global, const char *str, std::string *out);

// The stream's bytes without CR, LF and NUL; nothing stored for an empty stream.
int file2string(OptString *out, FILE *file);
// Every byte of the stream.
int file2memory(std::string *out, FILE *file);
// The bytes from offset `first` to `last` inclusive.
int file2memory_range(std::string *out, FILE *file, int64_t first, int64_t last);
