#pragma once

// The write-out line (-w): a template of text, escapes, %{variables} and
// directives, printed after each transfer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/tool_cfgable.h"
#include "vorp/easy.h"

struct PerTransfer;

// What the write-out reads from one transfer besides the library handle.
struct WriteOutTransfer {
  VorpEasy *handle = nullptr;
  const char *url = nullptr;           // the URL given to the library; may be null
  const char *filename = nullptr;      // the body output file; null for none
  const char *error_buffer = nullptr;  // the library's error text; may be null or empty
  int64_t num_headers = 0;
  int64_t num_retries = 0;
  uint32_t url_num = 0;
  // The peer's certificate chain, each certificate as its text lines; null
  // when the transfer has none.
  const std::vector<StringList> *certs = nullptr;
};

enum WriteOutVarId : int {
  VAR_NONE,
  VAR_CERTS,
  VAR_CONN_ID,
  VAR_CONTENT_TYPE,
  VAR_ERRORMSG,
  VAR_EXITCODE,
  VAR_FILENAME_EFFECTIVE,
  VAR_FTP_ENTRY_PATH,
  VAR_HEADER_JSON,
  VAR_HTTP_CODE,
  VAR_HTTP_CONNECT,
  VAR_HTTP_VERSION,
  VAR_JSON,
  VAR_LOCAL_IP,
  VAR_LOCAL_PORT,
  VAR_METHOD,
  VAR_NUM_CERTS,
  VAR_NUM_CONNECTS,
  VAR_NUM_HEADERS,
  VAR_NUM_REDIRECTS,
  VAR_NUM_RETRIES,
  VAR_ONERROR,
  VAR_PROXY_SSL_VERIFY_RESULT,
  VAR_PROXY_USED,
  VAR_REDIRECT_URL,
  VAR_REFERER,
  VAR_REMOTE_IP,
  VAR_REMOTE_PORT,
  VAR_RESPONSE_CODE,
  VAR_SCHEME,
  VAR_SIZE_DOWNLOAD,
  VAR_SIZE_HEADER,
  VAR_SIZE_REQUEST,
  VAR_SIZE_UPLOAD,
  VAR_SPEED_DOWNLOAD,
  VAR_SPEED_UPLOAD,
  VAR_SSL_VERIFY_RESULT,
  VAR_STDERR,
  VAR_STDOUT,
  VAR_TIME_APPCONNECT,
  VAR_TIME_CONNECT,
  VAR_TIME_NAMELOOKUP,
  VAR_TIME_POSTTRANSFER,
  VAR_TIME_PRETRANSFER,
  VAR_TIME_QUEUE,
  VAR_TIME_REDIRECT,
  VAR_TIME_STARTTRANSFER,
  VAR_TIME_TOTAL,
  VAR_TLS_EARLYDATA,
  VAR_URL,
  VAR_INPUT_URLSCHEME,
  VAR_INPUT_URLUSER,
  VAR_INPUT_URLPASSWORD,
  VAR_INPUT_URLOPTIONS,
  VAR_INPUT_URLHOST,
  VAR_INPUT_URLPORT,
  VAR_INPUT_URLPATH,
  VAR_INPUT_URLQUERY,
  VAR_INPUT_URLFRAGMENT,
  VAR_INPUT_URLZONEID,
  VAR_EFFECTIVE_URL,
  VAR_INPUT_URLESCHEME,
  VAR_INPUT_URLEUSER,
  VAR_INPUT_URLEPASSWORD,
  VAR_INPUT_URLEOPTIONS,
  VAR_INPUT_URLEHOST,
  VAR_INPUT_URLEPORT,
  VAR_INPUT_URLEPATH,
  VAR_INPUT_URLEQUERY,
  VAR_INPUT_URLEFRAGMENT,
  VAR_INPUT_URLEZONEID,
  VAR_URLNUM,
  VAR_XFER_ID,
};

struct WriteOutVar;
// Prints one value, plain or as a JSON member; returns 1.
using WriteOutWriter = int (*)(FILE *stream, const WriteOutVar *var, const WriteOutTransfer &xfer,
                               int result, bool use_json);

struct WriteOutVar {
  const char *name;
  WriteOutVarId id;
  int info;               // the library's VorpInfo item, 0 when the tool has the value
  WriteOutWriter writer;  // null for the directives
};

// The variables, sorted by name in byte order.
extern const WriteOutVar variables[];
extern const size_t variable_count;

// The row of `name`, or null.
const WriteOutVar *find_variable(const char *name, size_t len);

// Prints `format` for the transfer on `out`, which stands for standard
// output (also for %{stdout}). Returns 0.
int write_out_format(FILE *out, const char *format, const WriteOutTransfer &xfer, int result);
// The same on standard output.
int write_out_format(const char *format, const WriteOutTransfer &xfer, int result);

// Prints the section's write-out template for a finished transfer; nothing
// when the section has none. Returns 0.
int ourWriteOut(ToolConfig *config, PerTransfer *per, int result);

// The library's certificate chain record (VorpCertChain: per certificate
// its text lines) as the chain the write-out prints. Null gives an empty
// chain.
std::vector<StringList> cert_chain_lines(const void *info);

// The certificate chain as one text: each line followed by a newline, the
// "cert:" prefix of a line dropped. False when it grows too large.
bool certs_text(const std::vector<StringList> &chain, std::string *out);
