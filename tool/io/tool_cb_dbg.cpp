/*
 * Turns the library's debug events into trace text. tool_debug_cb builds the optional time and id
 * prefixes, picks or opens the output stream, and hands the event with a TraceStyle to
 * trace_render, which chooses the readable form or a dump. The readable form depends on earlier
 * events: trace_state remembers whether a line is still open and whether a data note was printed,
 * and also caches the formatted clock second. The dump forms keep no line state between events.
 */
#include "io/tool_cb_dbg.h"

#include <cstring>
#include <ctime>

#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

TraceState trace_state;

// Both tables are indexed by the event kind, so their order must follow its numbering. The null
// title belongs to text events, which trace_render writes without a title.
const char *const kPrefixes[] = {"* ", "< ", "> ", "{ ", "} ", "{ ", "} "};
const char *const kTitles[] = {nullptr,           "<= Recv header", "=> Send header",
                               "<= Recv data",    "=> Send data",   "<= Recv SSL data",
                               "=> Send SSL data"};

void start_line(FILE *out, const TraceStyle &style, int kind) {
  std::fprintf(out, "%s%s%s", style.stamp, style.ids, kPrefixes[kind]);
}

bool ends_line(const char *data, size_t size) { return size && data[size - 1] == '\n'; }

void render_plain(FILE *out, TraceState *st, const TraceStyle &style, int kind, const char *data,
                  size_t size) {
  switch (kind) {
    case VORP_DEBUG_TEXT:
    case VORP_DEBUG_HEADER_IN:
      // A chunk that continues an open line gets no prefix: "ab" and then "c\n" come out as one
      // prefixed line "abc".
      if (!st->mid_line) start_line(out, style, kind);
      std::fwrite(data, 1, size, out);
      st->mid_line = size && !ends_line(data, size);
      st->data_noted = false;
      break;
    case VORP_DEBUG_HEADER_OUT: {
      // Every sent line gets a prefix of its own.
      size_t pos = 0;
      bool first = true;
      while (pos < size) {
        const void *lf = std::memchr(data + pos, '\n', size - pos);
        // The end includes the line feed. For "A\r\nB\r\n" the pieces are bytes 0-2 and 3-5, each
        // with its own prefix; a last piece without a line feed runs to the end of the data.
        size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - data) + 1 : size;
        if (!(first && st->mid_line)) start_line(out, style, kind);
        std::fwrite(data + pos, 1, end - pos, out);
        pos = end;
        first = false;
      }
      st->mid_line = size && !ends_line(data, size);
      st->data_noted = false;
      break;
    }
    case VORP_DEBUG_DATA_IN:
    case VORP_DEBUG_DATA_OUT:
    case VORP_DEBUG_TLS_DATA_IN:
    case VORP_DEBUG_TLS_DATA_OUT:
      // One note per run of data; none when the data shows on the same terminal.
      if (st->data_noted || style.data_visible) break;
      if (!st->mid_line) start_line(out, style, kind);
      std::fprintf(out, "[%zu bytes data]\n", size);
      st->mid_line = false;
      st->data_noted = true;
      break;
    default:
      st->mid_line = false;
      st->data_noted = false;
      break;
  }
}

void render_dump(FILE *out, const TraceStyle &style, int kind, const unsigned char *data,
                 size_t size) {
  bool text = style.trace_type == TRACE_ASCII;
  size_t width = text ? 64 : 16;
  std::fprintf(out, "%s%s%s, %zu bytes (0x%zx)\n", style.stamp, style.ids, kTitles[kind], size,
               size);
  size_t i = 0;
  while (i < size) {
    size_t next = i + width;
    std::fprintf(out, "%04zx: ", i);
    if (!text) {
      // A short last row is padded with blanks so that its character column lines up: 20 bytes
      // give a second row of 4 hex pairs and 12 gaps.
      for (size_t c = 0; c < width; c++) {
        if (i + c < size)
          std::fprintf(out, "%02x ", data[i + c]);
        else
          std::fputs("   ", out);
      }
    }
    for (size_t c = 0; c < width && i + c < size; c++) {
      // The text form keeps each CR LF-ended line on a row of its own.
      if (text && i + c + 1 < size && data[i + c] == '\r' && data[i + c + 1] == '\n') {
        next = i + c + 2;
        break;
      }
      unsigned char b = data[i + c];
      std::fputc(b >= 0x20 && b < 0x7f ? b : '.', out);
      // Looking ahead lets a line of exactly 64 characters swallow its CR LF (next is i + 66)
      // instead of leaving it to an extra empty row.
      if (text && i + c + 2 < size && data[i + c + 1] == '\r' && data[i + c + 2] == '\n') {
        next = i + c + 3;
        break;
      }
    }
    std::fputc('\n', out);
    i = next;
  }
  std::fflush(out);
}

}  // namespace

struct timeval tvrealnow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

void trace_stamp(TraceState *st, const struct timeval &tv, char *out, size_t size) {
  int64_t second = tv.tv_sec;
  // Events within one second reuse the formatted text, and only the microseconds are printed anew.
  // second_valid tells an empty cache from a cached second 0.
  if (!st->second_valid || second != st->cached_second) {
    time_t t = static_cast<time_t>(tv.tv_sec);
    struct tm parts;
    if (localtime_r(&t, &parts))
      std::snprintf(st->cached_text, sizeof st->cached_text, "%02d:%02d:%02d", parts.tm_hour,
                    parts.tm_min, parts.tm_sec);
    else
      std::strcpy(st->cached_text, "00:00:00");
    st->cached_second = second;
    st->second_valid = true;
  }
  std::snprintf(out, size, "%s.%06ld ", st->cached_text, static_cast<long>(tv.tv_usec));
}

void trace_render(FILE *out, TraceState *st, const TraceStyle &style, int kind, const char *data,
                  size_t size) {
  if (style.trace_type == TRACE_PLAIN) {
    render_plain(out, st, style, kind, data, size);
    return;
  }
  if (kind == VORP_DEBUG_TEXT) {
    // The precision bounds the read, so the data needs no terminating NUL. No line end is added
    // here.
    std::fprintf(out, "%s%s== Info: %.*s", style.stamp, style.ids, static_cast<int>(size), data);
    return;
  }
  // Keeps the index into kTitles within the table; render_plain does the same through its switch.
  if (kind < VORP_DEBUG_HEADER_IN || kind > VORP_DEBUG_TLS_DATA_OUT) return;
  render_dump(out, style, kind, reinterpret_cast<const unsigned char *>(data), size);
}

int tool_debug_cb(VorpEasy *handle, int kind, char *data, size_t size, void *userdata) {
  auto *config = static_cast<ToolConfig *>(userdata);
  GlobalSettings *global = config->global;

  char stamp[40] = "";
  if (global->trace_time) trace_stamp(&trace_state, tvrealnow(), stamp, sizeof stamp);

  char ids[64] = "";
  if (handle && global->trace_ids) {
    long long xfer = -1;
    if (vorp_easy_getinfo(handle, VORPINFO_XFER_ID, &xfer) == VORP_OK && xfer >= 0) {
      long long conn = -1;
      if (vorp_easy_getinfo(handle, VORPINFO_CONN_ID, &conn) == VORP_OK && conn >= 0)
        std::snprintf(ids, sizeof ids, "[%lld-%lld] ", xfer, conn);
      else
        std::snprintf(ids, sizeof ids, "[%lld-x] ", xfer);
    }
  }

  // The stream is chosen at the first event and kept. Opening the file with "w" for each event
  // would erase the earlier ones.
  FILE *out = global->trace_stream;
  if (!out) {
    const char *name = global->trace ? global->trace->c_str() : "%";
    if (!std::strcmp(name, "-")) {
      out = global->trace_stream = stdout;
    } else if (!std::strcmp(name, "%")) {
      out = global->trace_stream = tool_stderr;
    } else {
      out = std::fopen(name, "w");
      if (out) {
        global->trace_stream = out;
        // Marks a stream opened here, as opposed to the shared standard streams.
        global->trace_stream_owned = true;
      } else {
        // Try the file again next time; this event goes to the error stream.
        out = tool_stderr;
      }
    }
  }
  if (!out) {
    warnf(global, "Failed to create/open output");
    return 0;
  }

  TraceStyle style;
  style.trace_type = global->trace_type;
  style.stamp = stamp;
  style.ids = ids;
  style.data_visible = global->is_tty && (out == stdout || out == tool_stderr);
  trace_render(out, &trace_state, style, kind, data, size);
  return 0;
}
