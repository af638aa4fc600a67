#include "engine/ftp_session.h"

#include "engine/connection.h"

namespace vorp::engine {

FtpSession::~FtpSession() {
  if (!control || !control->reusable() || streams_ > 0) return;
  // The transfer that last pointed the TLS trace at itself is gone.
  if (conn_.tls) conn_.tls->set_debug({});
  if (conn_.proxy_tls) conn_.proxy_tls->set_debug({});
  ftp::Events ev;
  control->quit(ev);
  int code = 0;
  for (const ftp::Event &e : ev)
    if (e.kind == ftp::Event::kSend) conn_.link.send(e.text.data(), e.text.size(), &code);
  conn_.link.flush(&code);
}

}  // namespace vorp::engine
