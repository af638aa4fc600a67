#include "io/tool_cb_wrt.h"

#include <cerrno>
#include <cstring>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "io/tool_cb_hdr.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

// Binary data is only looked for at the start of a body shown on a terminal.
constexpr int64_t kBinaryCheckLimit = 2000;

// The tool's own refusal: never equal to a real count.
constexpr size_t kRefuse = static_cast<size_t>(-1);

}  // namespace

size_t tool_write_cb(char *buffer, size_t size, size_t nmemb, void *userdata) {
  PerTransfer *per = static_cast<PerTransfer *>(userdata);
  OutputStream *outs = &per->outs;
  ToolConfig *config = per->config;
  GlobalSettings *global = config->global;
  size_t bytes = size * nmemb;

  if (!outs->stream && !tool_create_output_file(outs, config)) return kRefuse;

  if (global->is_tty && outs->bytes < kBinaryCheckLimit && !config->stdout_explicit &&
      std::memchr(buffer, 0, bytes)) {
    warnf(global,
          "Binary output can mess up your terminal. Use \"--output -\" to tell vorp to output "
          "it to your terminal anyway, or consider \"--output <FILE>\" to save to a file.");
    config->error_already_shown = true;
    return kRefuse;
  }

  // Headers held back until the output was named go first.
  if (!per->hdrcbdata.headers.empty() && tool_write_headers(&per->hdrcbdata, outs->stream))
    return kRefuse;

  size_t written = std::fwrite(buffer, 1, bytes, outs->stream);
  if (written == bytes) outs->bytes += static_cast<int64_t>(bytes);

  if (config->upload_paused) {
    config->upload_paused = false;
    vorp_easy_pause(per->handle, VORP_PAUSE_NONE);
  }

  if (!config->buffer) {
    int rc;
    do {
      rc = std::fflush(outs->stream);
    } while (rc && errno == EINTR);
    if (rc) return kRefuse;
  }
  return written;
}
