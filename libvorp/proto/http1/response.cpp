/*
 * Turns the bytes of an HTTP/1.x response into sink calls, whatever pieces they arrive in. feed()
 * runs a state machine: body and chunk data go straight from the input to the sink, while lines
 * gather in line_ until their newline and then pass through line_ready() to the handler of the
 * current state. status_line() and header_line() collect the framing facts, end_of_head() turns
 * them into a body mode and the next state, and remaining_ counts down a length or a chunk.
 * reset() must come before each further response, and finish() judges what a closed connection
 * means.
 */
#include "proto/http1/response.h"

#include <algorithm>
#include <cstring>

#include "util/ascii.h"
#include "vorp/vorp.h"

namespace vorp::http1 {

namespace {

constexpr size_t kMaxChunkLine = 4096;
// The largest chunk size that can still take one more hex digit: (2^59 - 1) * 16 + 15 is exactly
// INT64_MAX.
constexpr int64_t kMaxSize = INT64_MAX / 16;

// Takes off one LF and then one CR, so a bare "\n" ends a line as well as "\r\n" does.
std::string_view strip_ending(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Digits only: an empty string, a sign or an inner blank fails, and *out is then left alone.
bool parse_decimal(std::string_view s, int64_t *out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, because signed overflow is undefined: v * 10 + digit fits exactly
    // when v is at most (INT64_MAX - digit) / 10.
    if (v > (INT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

std::string_view trim(std::string_view s) { return ascii::trim(s, " \t\r\n"); }

// Compares whole items, so "close" is found in "Upgrade, Close" but not in "closed".
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

void ResponseParser::reset(const ParserOptions &options) {
  *this = ResponseParser();
  options_ = options;
}

// Bytes behind the end of the response stay unconsumed for the caller. Bytes handed to a sink that
// then fails do count as consumed.
int ResponseParser::feed(const char *data, size_t len, size_t *consumed, ResponseSink &sink) {
  size_t i = 0;
  int rc = VORP_OK;
  while (i < len && state_ != State::kDone && rc == VORP_OK) {
    switch (state_) {
      case State::kBody: {
        size_t n = len - i;
        if (mode_ == BodyMode::kLength && static_cast<int64_t>(n) > remaining_)
          n = static_cast<size_t>(remaining_);
        rc = body_bytes(data + i, n, sink);
        i += n;
        if (mode_ == BodyMode::kLength) {
          remaining_ -= static_cast<int64_t>(n);
          if (remaining_ == 0) state_ = State::kDone;
        }
        break;
      }
      case State::kChunkData: {
        size_t n = len - i;
        // Never reads past the chunk: the bytes after it are its line ending, which kChunkEnd
        // checks.
        if (static_cast<int64_t>(n) > remaining_) n = static_cast<size_t>(remaining_);
        rc = body_bytes(data + i, n, sink);
        i += n;
        remaining_ -= static_cast<int64_t>(n);
        if (remaining_ == 0) state_ = State::kChunkEnd;
        break;
      }
      default: {
        if (state_ == State::kStatus && line_.size() < 5) {
          // Anything not starting like a status line is HTTP/0.9 or garbage.
          size_t have = line_.size();
          // Compares just what has arrived, up to five bytes: "HT" passes and waits in line_ for
          // more, while "HX" fails at once.
          size_t take = std::min(len - i, 5 - have);
          std::string probe = line_ + std::string(data + i, take);
          if (std::memcmp(probe.data(), "HTTP/", probe.size()) != 0) {
            // A non-zero code_ means a 1xx head came before, so the server does speak HTTP/1.x and
            // this cannot be a 0.9 body.
            if (!options_.allow_http09 || code_ != 0) return *consumed = i, VORP_WEIRD_SERVER_REPLY;
            started_ = head_done_ = true;
            version_ = 9;
            code_ = 200;
            mode_ = BodyMode::kClose;
            state_ = State::kBody;
            if ((rc = sink.on_status(9, 200, {})) != VORP_OK) break;
            if ((rc = sink.on_head_end({}, true)) != VORP_OK) break;
            // Bytes kept from an earlier feed() turn out to be body and go first. Those in `data`
            // are not consumed yet; the next turn of the loop delivers them through kBody.
            std::string held;
            held.swap(line_);
            if (!held.empty()) rc = body_bytes(held.data(), held.size(), sink);
            break;
          }
        }
        const char *nl = static_cast<const char *>(std::memchr(data + i, '\n', len - i));
        size_t n = nl ? static_cast<size_t>(nl - (data + i)) + 1 : len - i;
        bool in_chunk_lines = state_ == State::kChunkSize || state_ == State::kChunkEnd;
        size_t limit = in_chunk_lines ? kMaxChunkLine : options_.max_line;
        // Checked before appending, and counting the part already held, so line_ cannot outgrow
        // the limit even when no newline ever comes.
        if (line_.size() + n > limit) {
          *consumed = i;
          return in_chunk_lines ? VORP_BAD_CHUNK : VORP_HEADER_TOO_LARGE;
        }
        if (state_ == State::kStatus || state_ == State::kHeaders || state_ == State::kTrailers) {
          // One budget for all heads of a response (1xx included), and one
          // for its trailers: a server cannot feed us headers forever.
          head_bytes_ += n;
          if (head_bytes_ > options_.max_head) return *consumed = i, VORP_HEADER_TOO_LARGE;
        }
        line_.append(data + i, n);
        i += n;
        started_ = true;
        if (nl) {
          std::string line;
          // Empties line_ before the handler runs. The views the sink gets point into this local
          // string and end with the call.
          line.swap(line_);
          rc = line_ready(line, sink);
        }
        break;
      }
    }
  }
  *consumed = i;
  return rc;
}

// Counts payload only: chunk framing handed through by line_ready() goes to the sink directly and
// stays out of body_received_.
int ResponseParser::body_bytes(const char *data, size_t len, ResponseSink &sink) {
  if (len == 0) return VORP_OK;
  body_received_ += static_cast<int64_t>(len);
  return sink.on_body(data, len);
}

int ResponseParser::line_ready(std::string_view line, ResponseSink &sink) {
  switch (state_) {
    case State::kStatus: return status_line(line, sink);
    case State::kHeaders: return header_line(line, sink);
    case State::kChunkSize:
      // With decode_chunks off the raw line goes out as body, ending included, but it is still
      // parsed, since that is how the end of the response is found.
      if (!options_.decode_chunks) {
        int rc = sink.on_body(line.data(), line.size());
        if (rc != VORP_OK) return rc;
      }
      return chunk_size_line(strip_ending(line));
    case State::kChunkEnd:
      if (!strip_ending(line).empty()) return VORP_BAD_CHUNK;
      if (!options_.decode_chunks) {
        int rc = sink.on_body(line.data(), line.size());
        if (rc != VORP_OK) return rc;
      }
      state_ = State::kChunkSize;
      return VORP_OK;
    case State::kTrailers: {
      if (!options_.decode_chunks) {
        int rc = sink.on_body(line.data(), line.size());
        if (rc != VORP_OK) return rc;
      }
      std::string_view text = strip_ending(line);
      if (text.empty()) {
        state_ = State::kDone;
        return VORP_OK;
      }
      size_t colon = text.find(':');
      if (colon == std::string_view::npos || colon == 0) return VORP_BAD_CHUNK;
      return sink.on_trailer(text.substr(0, colon), trim(text.substr(colon + 1)), line);
    }
    default: return VORP_OK;
  }
}

// Works by fixed positions: in "HTTP/1.1 200 OK" the minor version is at 7 and the code at 9 to
// 11. The length check comes first to keep those reads in bounds. The reason may be missing, but a
// fourth digit, as in "2000", is refused.
int ResponseParser::status_line(std::string_view line, ResponseSink &sink) {
  std::string_view text = strip_ending(line);
  // "HTTP/1.x NNN reason"
  if (text.size() < 12 || text.substr(0, 5) != "HTTP/" || text[6] != '.' || text[8] != ' ')
    return VORP_WEIRD_SERVER_REPLY;
  if (text[5] != '1' || (text[7] != '0' && text[7] != '1')) return VORP_WEIRD_SERVER_REPLY;
  int code = 0;
  for (int k = 9; k < 12; ++k) {
    if (text[k] < '0' || text[k] > '9') return VORP_WEIRD_SERVER_REPLY;
    code = code * 10 + (text[k] - '0');
  }
  if (code < 100 || (text.size() > 12 && text[12] != ' ')) return VORP_WEIRD_SERVER_REPLY;
  version_ = text[7] == '1' ? 11 : 10;
  code_ = code;
  // A 1xx head may have come before this one; its framing headers must not apply to the next.
  saw_close_ = saw_keep_alive_ = chunked_ = length_seen_ = false;
  transfer_codings_.clear();
  content_length_ = -1;
  state_ = State::kHeaders;
  return sink.on_status(version_, code_, line);
}

int ResponseParser::header_line(std::string_view line, ResponseSink &sink) {
  std::string_view text = strip_ending(line);
  if (text.empty()) return end_of_head(line, sink);
  if (text.front() == ' ' || text.front() == '\t')
    return sink.on_header({}, trim(text), line);  // continuation of the previous line
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return VORP_WEIRD_SERVER_REPLY;
  std::string_view name = text.substr(0, colon);
  std::string_view value = trim(text.substr(colon + 1));
  if (iequals(name, "Content-Length")) {
    int64_t n;
    if (!parse_decimal(value, &n)) return VORP_WEIRD_SERVER_REPLY;
    // Repeated lengths pass if they agree; with two different ones the end of the body would be
    // ambiguous.
    if (length_seen_ && n != content_length_) return VORP_WEIRD_SERVER_REPLY;
    length_seen_ = true;
    content_length_ = n;
  } else if (iequals(name, "Transfer-Encoding")) {
    // Only a final "chunked" frames the body.
    size_t comma = value.rfind(',');
    // For "chunked, gzip" the last coding is gzip, so chunked_ is false and the whole value is
    // kept as transfer codings.
    std::string_view last = trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
    chunked_ = iequals(last, "chunked");
    // The codings applied before the chunking, for a caller that undoes them.
    transfer_codings_ =
        std::string(chunked_ ? trim(comma == std::string_view::npos ? std::string_view()
                                                                    : value.substr(0, comma))
                             : value);
  } else if (iequals(name, "Connection")) {
    if (has_token(value, "close")) saw_close_ = true;
    if (has_token(value, "keep-alive")) saw_keep_alive_ = true;
  }
  return sink.on_header(name, value, line);
}

// An interim 1xx head leads back to kStatus for the next status line. 101 is final here, because
// what follows it is no longer HTTP/1.x.
int ResponseParser::end_of_head(std::string_view line, ResponseSink &sink) {
  if (code_ < 200 && code_ != 101) {
    int rc = sink.on_head_end(line, false);
    state_ = State::kStatus;
    return rc;
  }
  head_done_ = true;
  head_bytes_ = 0;  // trailers get a budget of their own
  // The order is the precedence: a bodiless response wins over any framing header, and chunked
  // wins over Content-Length.
  if (options_.head_request || code_ == 204 || code_ == 304 || code_ == 101 ||
      (code_ >= 100 && code_ < 200)) {
    mode_ = BodyMode::kNone;
  } else if (chunked_) {
    mode_ = BodyMode::kChunked;
  } else if (length_seen_ && !options_.ignore_content_length) {
    mode_ = BodyMode::kLength;
  } else {
    mode_ = BodyMode::kClose;
  }
  if (chunked_) content_length_ = -1;
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 only if keep-alive was given. A body read
  // until close uses up its connection whatever the headers say.
  keep_alive_ = version_ == 11 ? !saw_close_ : (saw_keep_alive_ && !saw_close_);
  if (mode_ == BodyMode::kClose || code_ == 101) keep_alive_ = false;
  // A server answering HEAD with "Transfer-Encoding: chunked" sends no body.
  int rc = sink.on_head_end(line, true);
  // Mode and keep-alive are already set when the sink is called, but state_ moves on only once the
  // sink has accepted the head.
  if (rc != VORP_OK) return rc;
  switch (mode_) {
    case BodyMode::kNone: state_ = State::kDone; break;
    case BodyMode::kChunked: state_ = State::kChunkSize; break;
    case BodyMode::kLength:
      remaining_ = content_length_;
      // An empty body has to finish here: kBody acts only on further input, and none may come.
      state_ = remaining_ == 0 ? State::kDone : State::kBody;
      break;
    case BodyMode::kClose: state_ = State::kBody; break;
  }
  return VORP_OK;
}

// Reads hex digits with optional blanks around them and skips an extension: "1A;x=y" gives 1 * 16
// + 10 = 26 bytes. Size 0 is the last chunk and leads to the trailers.
int ResponseParser::chunk_size_line(std::string_view text) {
  int64_t size = 0;
  size_t k = 0;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  size_t digits = 0;
  for (; k < text.size(); ++k, ++digits) {
    char c = ascii::lower(text[k]);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      break;
    if (size > kMaxSize) return VORP_BAD_CHUNK;
    size = size * 16 + d;
  }
  if (digits == 0) return VORP_BAD_CHUNK;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  if (k < text.size() && text[k] != ';') return VORP_BAD_CHUNK;
  if (size == 0) {
    state_ = State::kTrailers;
  } else {
    remaining_ = size;
    state_ = State::kChunkData;
  }
  return VORP_OK;
}

// For a close before kDone the state decides: no byte at all is VORP_GOT_NOTHING, and a cut head
// is a weird reply.
int ResponseParser::finish(ResponseSink &sink) {
  (void)sink;
  switch (state_) {
    case State::kDone: return VORP_OK;
    case State::kStatus:
      if (!started_) return VORP_GOT_NOTHING;
      return head_done_ ? VORP_PARTIAL_FILE : VORP_WEIRD_SERVER_REPLY;
    case State::kHeaders: return VORP_WEIRD_SERVER_REPLY;
    case State::kBody:
      // Closing is the regular end of this mode. A length body still in kBody lacks bytes, since
      // feed() leaves that state once remaining_ is 0.
      if (mode_ == BodyMode::kClose) {
        state_ = State::kDone;
        return VORP_OK;
      }
      return VORP_PARTIAL_FILE;
    default: return VORP_PARTIAL_FILE;
  }
}

}  // namespace vorp::http1
