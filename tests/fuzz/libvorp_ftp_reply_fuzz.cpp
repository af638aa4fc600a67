// Fuzzes the FTP reply reader and the control machine behind it: the first
// byte picks the limits, the feeding step and the session's settings, the
// rest is the server's byte stream on the control connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/ftp/control.h"
#include "proto/ftp/reply.h"

namespace {

using namespace vorp::ftp;

// Carries out events the way a session layer would, checking what the
// machine asks for.
void act(Control &c, Events &ev, int depth, bool *closed) {
  if (depth > 64) __builtin_trap();  // the machine must not feed itself forever
  for (const Event &e : ev) {
    if (*closed) __builtin_trap();  // nothing after a close
    Events more;
    switch (e.kind) {
      case Event::kSend: {
        std::string_view t = e.text;
        if (t.size() < 2 || t.substr(t.size() - 2) != "\r\n") __builtin_trap();
        if (t.substr(0, t.size() - 2).find_first_of("\r\n") != std::string_view::npos) __builtin_trap();
        if (t.rfind("PASS ", 0) == 0 && e.trace != "PASS [redacted]") __builtin_trap();
        break;
      }
      case Event::kConnectData:
        if (e.port < 1 || e.port > 65535) __builtin_trap();
        c.data_connected(more);
        break;
      case Event::kListen: c.listening("127.0.0.1", 4321, more); break;
      case Event::kTransferBegin: c.data_done(more); break;
      case Event::kFailed:
        if (e.code <= 0) __builtin_trap();
        break;
      case Event::kClose: *closed = true; break;
      default: break;
    }
    act(c, more, depth + 1, closed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  ReplyLimits limits;
  limits.max_line = 512;
  limits.max_lines = 16;
  size_t step = (flags & 7) + 1;

  FtpSettings s;
  s.user = (flags & 8) ? "ann" : "";
  s.password = "pw";
  s.account = "acct";
  s.tls_use = (flags & 16) ? TlsUse::kTry : TlsUse::kNone;
  s.port = (flags & 32) ? "-" : "";
  s.upload = flags & 64;
  s.create_dirs = 2;
  s.quote = {"*NOOP"};
  s.post_quote = {"NOOP"};
  s.resume_from = (flags & 128) ? 7 : 0;
  Control c(s, "ctl");
  bool closed = false;
  Events ev;
  c.start_transfer(s, (flags & 64) ? "/a/b/up" : "/a/b/f.txt", ev);
  act(c, ev, 0, &closed);

  ReplyReader reader(limits);
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string pending;
  size_t pos = 0;
  while (pos < in.size() && !closed) {
    size_t n = std::min(step, in.size() - pos);
    pending.append(in.substr(pos, n));
    pos += n;
    while (!pending.empty() && !closed) {
      size_t used = 0;
      Reply r;
      ReplyStatus st = reader.next(pending, &used, &r);
      if (used > pending.size()) __builtin_trap();
      pending.erase(0, used);
      if (st == ReplyStatus::kNeedMore) {
        if (!pending.empty()) __builtin_trap();  // all bytes are taken while no reply is complete
        break;
      }
      if (st != ReplyStatus::kReply) return 0;
      if (r.code < 100 || r.code > 599 || r.lines.empty() || r.lines.size() > limits.max_lines) __builtin_trap();
      ev.clear();
      c.on_reply(r, ev);
      act(c, ev, 0, &closed);
    }
  }
  if (!closed) {
    ev.clear();
    c.closed(ev);
    act(c, ev, 0, &closed);
  }
  return 0;
}
