// Post-transfer handling: messages, --fail-with-body, the retry decision,
// closing outputs, file times, --remove-on-error, the write-out line and
// releasing the transfer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cmdline/tool_libinfo.h"
#include "core/tool_transfer.h"
#include "io/tool_cb_hdr.h"
#include "io/tool_cb_prg.h"
#include "io/tool_output.h"
#include "report/tool_writeout.h"
#include "report/tool_xattr.h"
#include "support/tool_filetime.h"
#include "support/tool_msgs.h"
#include "support/tool_util.h"
#include "vorp/easy.h"
#include "vorp/slist.h"

namespace {

// Ten minutes, the ceiling for the doubling delay between retries.
constexpr int64_t kMaxRetrySleepMs = 10 * 60 * 1000;
// Largest whole number of seconds whose milliseconds fit 32 bits: 2147483 * 1000 is below
// INT32_MAX, one second more is above it.
constexpr int64_t kMaxRetryAfterSec = 2147483;

// The values index retry_texts, so both lists must keep the same order.
enum RetryKind {
  RETRY_NO,
  RETRY_ALL_ERRORS,
  RETRY_TIMEOUT,
  RETRY_CONNREFUSED,
  RETRY_HTTP,
  RETRY_FTP
};

const char *const retry_texts[] = {
    nullptr,        "(retrying all errors)", ": timeout", ": connection refused",
    ": HTTP error", ": FTP error",
};

// Returns the pointer from proto_token because retry_kind compares schemes with ==, not by their
// text. Null when the handle reports no scheme.
const char *transfer_scheme(VorpEasy *handle) {
  const char *scheme = nullptr;
  vorp_easy_getinfo(handle, VORPINFO_SCHEME, &scheme);
  return scheme ? proto_token(scheme) : nullptr;
}

// Picks the reason for a retry, the specific ones first. The order matters to retry_transfer: only
// RETRY_HTTP makes it look at Retry-After, and the kind selects the warning text.
RetryKind retry_kind(ToolConfig *config, PerTransfer *per, int result) {
  if (result == VORP_COULDNT_RESOLVE_PROXY || result == VORP_COULDNT_RESOLVE_HOST ||
      result == VORP_FTP_ACCEPT_TIMEOUT || result == VORP_OPERATION_TIMEDOUT)
    return RETRY_TIMEOUT;
  if (config->retry_connrefused && result == VORP_COULDNT_CONNECT) {
    long oserr = 0;
    vorp_easy_getinfo(per->handle, VORPINFO_OS_ERRNO, &oserr);
    if (oserr == ECONNREFUSED) return RETRY_CONNREFUSED;
  }
  const char *scheme = transfer_scheme(per->handle);
  long code = 0;
  vorp_easy_getinfo(per->handle, VORPINFO_RESPONSE_CODE, &code);
  // Without --fail a 503 is still a successful transfer, so VORP_OK has to be examined too. With
  // fail_with_body, finish_transfer has already turned the result into VORP_HTTP_RETURNED_ERROR.
  if ((result == VORP_OK ||
       (result == VORP_HTTP_RETURNED_ERROR && (config->fail || config->fail_with_body))) &&
      scheme && (scheme == proto_http || scheme == proto_https)) {
    switch (code) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504: return RETRY_HTTP;
      default: break;
    }
  }
  // FTP replies in the 4xx range report transient conditions, unlike HTTP, where most of that
  // range is permanent.
  if (result && scheme && (scheme == proto_ftp || scheme == proto_ftps) && code >= 400 &&
      code <= 499)
    return RETRY_FTP;
  if (result && config->retry_all_errors) return RETRY_ALL_ERRORS;
  return RETRY_NO;
}

// Decides on and prepares a retry. True when the transfer runs again.
bool retry_transfer(GlobalSettings *global, ToolConfig *config, PerTransfer *per, int *result,
                    int64_t *delay_ms) {
  // Checks the cheap limits first: attempts left, then the time since retry_start. A
  // retry_max_time of 0 means no time limit.
  if (per->retry_remaining <= 0) return false;
  int64_t elapsed_ms = vorpx_timediff(vorpx_now(), per->retry_start);
  if (config->retry_max_time && elapsed_ms >= static_cast<int64_t>(config->retry_max_time) * 1000)
    return false;
  RetryKind kind = retry_kind(config, per, *result);
  if (kind == RETRY_NO) return false;

  int64_t sleeptime = per->retry_sleep_ms;
  if (kind == RETRY_HTTP) {
    long long retry_after = 0;
    vorp_easy_getinfo(per->handle, VORPINFO_RETRY_AFTER, &retry_after);
    // Retry-After can lengthen the delay but not shorten it: with 4000 ms due, a value of 2 leaves
    // 4000 and a value of 10 gives 10000.
    if (retry_after) {
      if (retry_after > kMaxRetryAfterSec)
        sleeptime = INT32_MAX;
      else if (retry_after * 1000 > sleeptime)
        sleeptime = retry_after * 1000;
      if (config->retry_max_time) {
        int64_t elapsed_sec = elapsed_ms / 1000;
        // The first test keeps the sum in the second from overflowing. With a limit of 60 s and 50
        // s gone, a Retry-After of 15 makes 65, so no retry is made.
        if (retry_after > INT64_MAX - elapsed_sec ||
            elapsed_sec + retry_after > config->retry_max_time) {
          warnf(global,
                "The Retry-After: time would make this command line exceed the maximum "
                "allowed time for retries.");
          return false;
        }
      }
    }
  }
  long secs = static_cast<long>(sleeptime / 1000);
  // Read before the decrement, so the number shown includes the retry about to start.
  long left = per->retry_remaining;
  warnf(global, "Problem %s. Will retry in %ld second%s. %ld retr%s left.", retry_texts[kind], secs,
        secs == 1 ? "" : "s", left, left > 1 ? "ies" : "y");

  per->retry_remaining--;
  // A fixed retry_delay is kept as it is. Otherwise the delay doubles for the next retry: 512000
  // ms would become 1024000 and is cut to 600000.
  if (!config->retry_delay) {
    per->retry_sleep_ms *= 2;
    if (per->retry_sleep_ms > kMaxRetrySleepMs) per->retry_sleep_ms = kMaxRetrySleepMs;
  }

  OutputStream *outs = &per->outs;
  // Drops what the failed attempt wrote, or the next attempt's body would follow it in the same
  // file. Pipes and terminals cannot be rewound and are left alone.
  if (outs->bytes > 0 && outs->filename && outs->stream) {
    struct stat st;
    if (fstat(fileno(outs->stream), &st) == 0 && S_ISREG(st.st_mode)) {
      // Bytes still buffered in the stream would otherwise be written after the truncation.
      std::fflush(outs->stream);
      notef(global, "Throwing away %lld bytes", static_cast<long long>(outs->bytes));
      // Cuts back to initial_size rather than 0, so content that counted as present before the
      // transfer survives.
      if (ftruncate(fileno(outs->stream), outs->initial_size)) {
        errorf(global, "Failed to truncate file");
        *result = VORP_WRITE_ERROR;
        return false;
      }
      // Truncating does not move the file position; writing on from the old one would leave a gap
      // of zero bytes.
      if (fseeko(outs->stream, 0, SEEK_END)) {
        errorf(global, "Failed seeking to end of file");
        *result = VORP_WRITE_ERROR;
        return false;
      }
      outs->bytes = 0;
    }
  }
  per->num_retries++;
  *delay_ms = sleeptime;
  return true;
}

void print_failure(GlobalSettings *global, PerTransfer *per, int result) {
  const char *text =
      per->error_buffer && per->error_buffer[0] ? per->error_buffer : vorp_easy_strerror(result);
  std::fprintf(tool_stderr, "vorp: (%d) %s\n", result, text);
  if (result == VORP_PEER_FAILED_VERIFICATION)
    std::fputs(
        "More details here: man vorp, section TLS CERTIFICATES\n\n"
        "vorp failed to verify the legitimacy of the server and therefore could not\n"
        "establish a secure connection to it. To learn more about this situation and\n"
        "how to fix it, please visit the webpage mentioned above.\n",
        tool_stderr);
  (void)global;
}

// Closes only streams the tool opened and frees only names it owns. Clearing the fields makes a
// repeated call do nothing.
void close_output(OutputStream *out) {
  if (out->opened_by_tool && out->stream) std::fclose(out->stream);
  out->stream = nullptr;
  if (out->owns_filename) std::free(out->filename);
  out->filename = nullptr;
  out->owns_filename = false;
}

}  // namespace

// Settles the final result, asks retry_transfer, and only then closes and releases. On a retry it
// returns VORP_OK early with the handle, URL and outputs still in place; otherwise the transfer is
// an empty shell afterwards, and a second call returns result unchanged because the handle is
// null.
int finish_transfer(GlobalSettings *global, PerTransfer *per, int result, bool *retry,
                    int64_t *delay_ms) {
  *retry = false;
  *delay_ms = 0;
  ToolConfig *config = per->config;
  if (!per->handle || !config) return result;

  if (per->upload_file && !std::strcmp(per->upload_file, ".") && per->infd > 0)
    warnf(global,
          "Closing per->infd != 0: FD == %d. This behavior is only supported on desktop  Windows",
          per->infd);
  // Closed before the retry decision, since begin_attempt opens the file anew for each attempt.
  if (per->infd_owned) {
    close(per->infd);
    per->infd_owned = false;
    per->infd = 0;
  }

  OutputStream *outs = &per->outs;
  if (!per->skip) {
    long code = 0;
    vorp_easy_getinfo(per->handle, VORPINFO_RESPONSE_CODE, &code);
    if (!config->error_already_shown && result && (!global->silent || global->show_error)) {
      print_failure(global, per, result);
    } else if (config->fail_with_body && code >= 400) {
      if (!global->silent || global->show_error)
        std::fprintf(tool_stderr, "vorp: (%d) The requested URL returned error: %ld\n",
                     VORP_HTTP_RETURNED_ERROR, code);
      // The library reported success and the body was saved; the failure is made here so that the
      // retry decision and the exit code see it.
      result = VORP_HTTP_RETURNED_ERROR;
    } else if (!result) {
      if (config->xattr && outs->opened_by_tool && outs->stream &&
          fwrite_xattr(per->handle, per->url, fileno(outs->stream)))
        warnf(global, "Error setting extended attributes on '%s': %s", outs->filename,
              std::strerror(errno));
      long unmet = 0;
      vorp_easy_getinfo(per->handle, VORPINFO_CONDITION_UNMET, &unmet);
      // Nothing was written, so no file exists yet: an empty response still creates one. An unmet
      // time condition means there is no newer document, and no file is created.
      if (!outs->stream && !outs->bytes && !unmet) {
        // A body-less response still gets the headers -i held back for the file.
        if (!tool_create_output_file(outs, config) ||
            tool_write_headers(&per->hdrcbdata, outs->stream))
          result = VORP_WRITE_ERROR;
      }
    }

    // Flushing now lets a write error on such a stream count before the retry decision; other
    // outputs the tool opened are checked when they are closed.
    if (!outs->regular_file && outs->stream) {
      if (std::fflush(outs->stream) && !result) {
        errorf(global, "Failed writing body");
        result = VORP_WRITE_ERROR;
      }
    }

    if (retry_transfer(global, config, per, &result, delay_ms)) {
      *retry = true;
      return VORP_OK;
    }

    if (tool_progress_bar_drawn(per)) std::fputc('\n', tool_stderr);

    // Remembered because the stream is cleared by the close, while the --remove-on-error step
    // further down still needs to know.
    const bool had_stream = outs->opened_by_tool && outs->stream;
    if (had_stream) {
      // Buffered data may reach the disk only here, so a full disk can show up as a failed close.
      // An earlier error keeps its place.
      int rc = std::fclose(outs->stream);
      outs->stream = nullptr;
      if (rc && !result) {
        errorf(global, "(%d) Failed writing body", VORP_WRITE_ERROR);
        result = VORP_WRITE_ERROR;
      }
    }

    // Must follow the close, whose last write would set the modification time to the present
    // again.
    if (!result && config->remote_time && outs->regular_file && outs->filename) {
      long long filetime = -1;
      vorp_easy_getinfo(per->handle, VORPINFO_FILE_TIME, &filetime);
      setfiletime(filetime, outs->filename, global);
    }

    if (had_stream && result && config->remove_on_error && outs->filename) {
      struct stat st;
      // The check keeps names such as /dev/null from being unlinked.
      if (stat(outs->filename, &st) == 0 && S_ISREG(st.st_mode)) {
        if (unlink(outs->filename) == 0)
          notef(global, "Removed output file: %s", outs->filename);
        else
          warnf(global, "Failed removing: %s", outs->filename);
      } else {
        warnf(global, "Skipping removal; not a regular file: %s", outs->filename);
      }
    }
  }

  // Has to come before the release below: it reads the handle, the URL, the file name and the
  // error buffer.
  if (config->write_out) ourWriteOut(config, per, result);

  close_output(&per->heads);
  close_output(&per->etag_save);
  // Output files of a skipped or failed-to-open transfer are still open here.
  if (outs->opened_by_tool && outs->stream) std::fclose(outs->stream);
  outs->stream = nullptr;
  vorp_easy_cleanup(per->handle);
  per->handle = nullptr;
  // The record belongs to the handle that was just destroyed.
  per->certinfo = nullptr;
  if (outs->owns_filename) std::free(outs->filename);
  outs->filename = nullptr;
  std::free(per->url);
  per->url = nullptr;
  std::free(per->outfile);
  per->outfile = nullptr;
  std::free(per->upload_file);
  per->upload_file = nullptr;
  // Parallel transfers own a buffer allocated by fill_parallel_slots. In a serial run the pointer
  // is merely dropped.
  if (global->parallel && per->error_buffer) std::free(per->error_buffer);
  per->error_buffer = nullptr;
  per->hdrcbdata.headers.clear();
  // Freed after the handle, which may refer to these lists as long as it exists.
  for (VorpSlist *list : per->slists) vorp_slist_free_all(list);
  per->slists.clear();
  return result;
}

int ourWriteOut(ToolConfig *config, PerTransfer *per, int result) {
  if (!config->write_out) return 0;
  WriteOutTransfer xfer;
  xfer.handle = per->handle;
  xfer.url = per->url;
  xfer.filename = per->outs.filename;
  xfer.error_buffer = per->error_buffer;
  xfer.num_headers = per->num_headers;
  xfer.num_retries = per->num_retries;
  xfer.url_num = per->url_num;
  // Fetched once; the library keeps the record until the handle goes.
  if (!per->certinfo) vorp_easy_getinfo(per->handle, VORPINFO_CERT_CHAIN, &per->certinfo);
  // xfer only points at this vector, so it must live until write_out_format returns.
  std::vector<StringList> chain;
  if (per->certinfo) {
    chain = cert_chain_lines(per->certinfo);
    xfer.certs = &chain;
  }
  return write_out_format(config->write_out->c_str(), xfer, result);
}
