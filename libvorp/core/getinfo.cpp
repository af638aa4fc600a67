// Information items: one table per kind of answer, read from the
// transfer's record.
#include <climits>

#include "core/handles.h"

namespace {

using vorp::engine::Info;

// Numbers: a field of the record or a value worked out from it. Every one
// can be read into either width.
struct NumberItem {
  VorpInfo id;
  // Exactly one of the three sources is set in a row; get_number tries `custom`, then `narrow`,
  // and takes `wide` without a further test.
  long Info::*narrow = nullptr;
  VorpOff Info::*wide = nullptr;
  // Works the value out from the whole handle, for answers that are no single field.
  long long (*custom)(const VorpEasy &) = nullptr;
};

// The helpers fill the row by position, and the sources they leave out stay null, which is how
// get_number knows which one to read.
constexpr NumberItem narrow(VorpInfo id, long Info::*f) { return {id, f}; }
constexpr NumberItem wide(VorpInfo id, VorpOff Info::*f) { return {id, nullptr, f}; }
constexpr NumberItem custom(VorpInfo id, long long (*fn)(const VorpEasy &)) {
  return {id, nullptr, nullptr, fn};
}

// Bytes a second over the whole transfer.
VorpOff speed(const Info &i, VorpOff bytes) {
  // The factor 1e6 is there because `t_total` counts microseconds: 3000000 bytes in 1500000 give
  // 2000000 a second. The product is formed as a double, since as a 64-bit integer it would
  // overflow beyond about 9.2e12 bytes. With no time recorded the answer is 0, which avoids a
  // division by zero.
  return i.t_total > 0 ? static_cast<VorpOff>(static_cast<double>(bytes) * 1e6 /
                                              static_cast<double>(i.t_total))
                       : 0;
}

// Keeps an item known with a fixed answer of 0, where a missing row would make the call fail.
long long none(const VorpEasy &) { return 0; }

constexpr NumberItem kNumbers[] = {
    narrow(VORPINFO_RESPONSE_CODE, &Info::response_code),
    narrow(VORPINFO_OS_ERRNO, &Info::os_errno),
    narrow(VORPINFO_CONDITION_UNMET, &Info::condition_unmet),
    custom(VORPINFO_TLS_BACKEND, none),
    narrow(VORPINFO_REDIRECT_COUNT, &Info::redirect_count),
    narrow(VORPINFO_NUM_CONNECTS, &Info::num_connects),
    narrow(VORPINFO_LOCAL_PORT, &Info::local_port),
    narrow(VORPINFO_REMOTE_PORT, &Info::remote_port),
    narrow(VORPINFO_HEADER_SIZE, &Info::header_size),
    narrow(VORPINFO_REQUEST_SIZE, &Info::request_size),
    narrow(VORPINFO_HTTP_VERSION, &Info::http_version),
    narrow(VORPINFO_PROXY_USED, &Info::proxy_used),
    narrow(VORPINFO_CONNECT_CODE, &Info::connect_code),
    narrow(VORPINFO_VERIFY_RESULT, &Info::verify_result),
    narrow(VORPINFO_PROXY_VERIFY_RESULT, &Info::proxy_verify_result),
    wide(VORPINFO_RETRY_AFTER, &Info::retry_after),
    wide(VORPINFO_FILE_TIME, &Info::file_time),
    wide(VORPINFO_SIZE_DOWNLOAD, &Info::size_download),
    wide(VORPINFO_SIZE_UPLOAD, &Info::size_upload),
    custom(VORPINFO_SPEED_DOWNLOAD,
           [](const VorpEasy &h) -> long long {
             // Computed at the time of the call, so asking during a transfer uses the bytes and
             // time recorded so far.
             return speed(h.xfer.info, h.xfer.info.size_download);
           }),
    custom(
        VORPINFO_SPEED_UPLOAD,
        [](const VorpEasy &h) -> long long { return speed(h.xfer.info, h.xfer.info.size_upload); }),
    wide(VORPINFO_CONTENT_LENGTH_DOWNLOAD, &Info::content_length_download),
    wide(VORPINFO_CONTENT_LENGTH_UPLOAD, &Info::content_length_upload),
    wide(VORPINFO_CONN_ID, &Info::conn_id),
    wide(VORPINFO_XFER_ID, &Info::xfer_id),
    wide(VORPINFO_EARLYDATA_SENT, &Info::early_data_sent),
    wide(VORPINFO_TIME_QUEUE, &Info::t_queue),
    wide(VORPINFO_TIME_NAMELOOKUP, &Info::t_namelookup),
    wide(VORPINFO_TIME_CONNECT, &Info::t_connect),
    wide(VORPINFO_TIME_APPCONNECT, &Info::t_appconnect),
    wide(VORPINFO_TIME_PRETRANSFER, &Info::t_pretransfer),
    wide(VORPINFO_TIME_POSTTRANSFER, &Info::t_posttransfer),
    wide(VORPINFO_TIME_STARTTRANSFER, &Info::t_starttransfer),
    wide(VORPINFO_TIME_REDIRECT, &Info::t_redirect),
    wide(VORPINFO_TIME_TOTAL, &Info::t_total),
};

// Texts: null where the record holds none, unless the item always has one.
struct TextItem {
  VorpInfo id;
  // Used when `custom` is null, and must then be set.
  std::string Info::*field = nullptr;
  // Read only for rows with a `field`; a custom function decides for itself between null and "".
  bool empty_is_null = true;
  const char *(*custom)(const VorpEasy &) = nullptr;
};

constexpr TextItem kTexts[] = {
    {VORPINFO_EFFECTIVE_URL, nullptr, false,
     [](const VorpEasy &h) {
       // Until the record holds a URL, the one that was set is given.
       const std::string &u = h.xfer.info.effective_url;
       return u.empty() ? h.xfer.set.url.c_str() : u.c_str();
     }},
    {VORPINFO_SCHEME, &Info::scheme},
    {VORPINFO_REDIRECT_URL, &Info::redirect_url},
    {VORPINFO_CONTENT_TYPE, &Info::content_type},
    {VORPINFO_LOCAL_IP, &Info::local_ip, false},
    {VORPINFO_REMOTE_IP, &Info::remote_ip, false},
    {VORPINFO_METHOD, &Info::method},
    {VORPINFO_REFERER, &Info::referer},
    {VORPINFO_FTP_ENTRY_PATH, nullptr, false,
     [](const VorpEasy &h) {
       // Returns null itself for an empty path, because the row's `empty_is_null` has no say here.
       const std::string &p = h.xfer.info.ftp_entry_path;
       return p.empty() ? static_cast<const char *>(nullptr) : p.c_str();
     }},
};

// Takes the handle as non-const, since the caller gets a plain `void *` that may lead into the
// record.
struct PointerItem {
  VorpInfo id;
  void *(*get)(VorpEasy &);
};

constexpr PointerItem kPointers[] = {
    {VORPINFO_PRIVATE, [](VorpEasy &h) { return h.xfer.set.private_ptr; }},
    // A std::vector<std::vector<std::string>>: per certificate "Name:value" lines.
    {VORPINFO_CERT_CHAIN,
     [](VorpEasy &h) -> void * {
       // The address of the record's own vector, not a copy, so it is valid only as long as the
       // record keeps it. The explicit `void *` return type lets the lambda convert to the table's
       // function type.
       return h.xfer.info.certs.empty() ? nullptr : &h.xfer.info.certs;
     }},
};

// Gives the first row with this id, or null, which the callers report as a bad argument. That is
// also what happens when an item is asked for with the wrong kind of output, as each kind has its
// own table.
template <typename T, size_t N>
const T *find(const T (&table)[N], VorpInfo id) {
  for (const T &e : table)
    if (e.id == id) return &e;
  return nullptr;
}

// Both number overloads end here, so an item can be read as long or as long long whichever field
// holds it. `*out` is written only on success.
int get_number(VorpEasy *h, VorpInfo item, long long *out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  const NumberItem *n = find(kNumbers, item);
  if (!n) return VORP_BAD_FUNCTION_ARGUMENT;
  const Info &i = h->xfer.info;
  *out = n->custom ? n->custom(*h) : n->narrow ? i.*n->narrow : i.*n->wide;
  return VORP_OK;
}

}  // namespace

// Reads the wide value first and limits it to what a long can hold: where long has 32 bits,
// 5000000000 comes out as 2147483647 and not as a wrapped number.
int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, long *out) {
  if (!out) return VORP_BAD_FUNCTION_ARGUMENT;
  long long wide = 0;
  int rc = get_number(h, item, &wide);
  if (rc != VORP_OK) return rc;
  *out = wide > LONG_MAX ? LONG_MAX : (wide < LONG_MIN ? LONG_MIN : static_cast<long>(wide));
  return VORP_OK;
}

int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, long long *out) {
  return get_number(h, item, out);
}

// The text stays the handle's own: the pointer goes stale once that string changes, as in a reset,
// or the handle is freed. Callers must neither free it nor keep it past that.
int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, const char **out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  const TextItem *t = find(kTexts, item);
  if (!t) return VORP_BAD_FUNCTION_ARGUMENT;
  if (t->custom) {
    *out = t->custom(*h);
  } else {
    const std::string &s = h->xfer.info.*t->field;
    *out = s.empty() && t->empty_is_null ? nullptr : s.c_str();
  }
  return VORP_OK;
}

// Null is a valid answer here, so callers should tell failure by the return code and not by
// `*out`.
int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, void **out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  const PointerItem *p = find(kPointers, item);
  if (!p) return VORP_BAD_FUNCTION_ARGUMENT;
  *out = p->get(*h);
  return VORP_OK;
}
