// Transfer handles: creation, copies, reset and cleanup, and the blocking
// perform (settings are in setopt.cpp, information items in getinfo.cpp,
// response headers in headers.cpp).
#include <cctype>
#include <new>

#include "core/handles.h"
#include "vorp/mime.h"
#include "vorp/slist.h"

using vorp::engine::Settings;

// Gives null when the handle cannot be allocated, because `nothrow` turns that failure into a null
// pointer. vorp_easy_duphandle relies on this.
VorpEasy *vorp_easy_init() { return new (std::nothrow) VorpEasy; }

// The order matters. The handle leaves its multi first, so that no loop still points at the
// transfer. The caches are written while the settings that name their files still exist, and the
// share's user count drops before the memory goes. A handle inside vorp_easy_perform is left
// untouched.
void vorp_easy_cleanup(VorpEasy *h) {
  if (!h || h->performing) return;
  if (h->multi) vorp_multi_remove_handle(h->multi, h);
  h->xfer.save_caches();
  if (h->share) --h->share->state.users;
  if (h->mime_reader) vorp_mime_reader_free(h->mime_reader);
  delete h;
}

// The copy gets the settings but not the transfer record, the multi membership or the mime reader,
// so it starts as a handle that has not run. Lists and mime are copied as pointers: both handles
// read the caller's same objects, which must outlive the later use of either. A share counts the
// copy as one more user.
VorpEasy *vorp_easy_duphandle(VorpEasy *h) {
  if (!h) return nullptr;
  VorpEasy *d = vorp_easy_init();
  if (!d) return nullptr;
  d->xfer.set = h->xfer.set;
  d->headers = h->headers;
  d->resolve = h->resolve;
  d->connect_to = h->connect_to;
  d->proxy_headers = h->proxy_headers;
  d->quote = h->quote;
  d->post_quote = h->post_quote;
  d->pre_quote = h->pre_quote;
  d->mail_rcpt = h->mail_rcpt;
  d->telnet_options = h->telnet_options;
  d->mime = h->mime;
  d->share = h->share;
  if (d->share) ++d->share->state.users;
  return d;
}

// Puts settings and record back to their defaults but keeps the handle's own loop and its place in
// a multi. A mime reader left from an earlier start also stays, to be freed by the next prepare or
// by cleanup.
void vorp_easy_reset(VorpEasy *h) {
  if (!h || h->performing) return;
  // The settings that name the cache files are about to go: write them now,
  // or the transfers made so far would never reach them.
  h->xfer.save_caches();
  // Must come before `share` is cleared below, or the count could no longer be reached.
  if (h->share) --h->share->state.users;
  h->xfer.set = Settings();
  h->xfer.info = vorp::engine::Info();
  h->headers = h->resolve = h->connect_to = h->proxy_headers = h->mail_rcpt =
      h->telnet_options = nullptr;
  h->quote = h->post_quote = h->pre_quote = nullptr;
  h->mime = nullptr;
  h->share = nullptr;
}

namespace vorp::core {

namespace {
bool mail_scheme(const std::string &url) {
  size_t end = url.find("://");
  if (end == std::string::npos) return false;
  std::string scheme;
  for (size_t i = 0; i < end; ++i) scheme += static_cast<char>(tolower(static_cast<unsigned char>(url[i])));
  return scheme == "smtp" || scheme == "smtps" || scheme == "imap" || scheme == "imaps";
}
}  // namespace

// Runs at each start and rebuilds each list from empty, so a handle used twice does not send its
// headers twice. Entries whose data is null are skipped.
int prepare(VorpEasy *h) {
  Settings &s = h->xfer.set;
  s.headers.clear();
  for (VorpSlist *e = h->headers; e; e = e->next)
    if (e->data) s.headers.push_back(e->data);
  s.resolve.clear();
  for (VorpSlist *e = h->resolve; e; e = e->next)
    if (e->data) s.resolve.push_back(e->data);
  s.connect_to.clear();
  for (VorpSlist *e = h->connect_to; e; e = e->next)
    if (e->data) s.connect_to.push_back(e->data);
  s.proxy_headers.clear();
  for (VorpSlist *e = h->proxy_headers; e; e = e->next)
    if (e->data) s.proxy_headers.push_back(e->data);
  auto copy_list = [](VorpSlist *l, std::vector<std::string> *out) {
    out->clear();
    for (VorpSlist *e = l; e; e = e->next)
      if (e->data) out->push_back(e->data);
  };
  // The quote lists serve FTP and SFTP alike.
  copy_list(h->quote, &s.ftp.quote);
  copy_list(h->post_quote, &s.ftp.post_quote);
  copy_list(h->pre_quote, &s.ftp.pre_quote);
  copy_list(h->quote, &s.ssh.quote);
  copy_list(h->post_quote, &s.ssh.post_quote);
  copy_list(h->pre_quote, &s.ssh.pre_quote);
  s.mail.rcpt.clear();
  for (VorpSlist *e = h->mail_rcpt; e; e = e->next)
    if (e->data) s.mail.rcpt.push_back(e->data);
  s.small.telnet_options.clear();
  for (VorpSlist *e = h->telnet_options; e; e = e->next)
    if (e->data) s.small.telnet_options.push_back(e->data);
  // The old body source goes before the reader is freed, since its callbacks hold a bare pointer
  // to that reader.
  s.mime_set = false;
  s.mime_headers.clear();
  s.mime_body = vorp::engine::BodySource();
  if (h->mime_reader) {
    vorp_mime_reader_free(h->mime_reader);
    h->mime_reader = nullptr;
  }
  if (h->mime) {
    // A mail's parts are attachments, a form's are fields.
    bool mail = mail_scheme(s.url);
    h->mime_reader = vorp_mime_reader(h->mime, !mail);
    // `mime_set` is still false here, so a failed start leaves no half-made body in the settings.
    if (!h->mime_reader) return VORP_OUT_OF_MEMORY;
    VorpMimeReader *reader = h->mime_reader;
    s.mime_set = true;
    s.mime_headers.push_back("Content-Type: " +
                             vorp_mime_content_type(h->mime, mail ? "mixed" : "form-data"));
    s.mime_body.kind = vorp::engine::BodySource::kCallback;
    s.mime_body.size = vorp_mime_reader_size(reader);
    // The reader outlives these callbacks because it is freed only at the next prepare or at
    // cleanup. The byte count and the failure share one return value, so an error has to come back
    // as the abort mark.
    s.mime_body.read = [reader](char *buf, size_t room) {
      size_t n = 0;
      return vorp_mime_read(reader, buf, room, &n) == VORP_OK ? n : VORP_READFUNC_ABORT;
    };
    s.mime_body.rewind = [reader]() { return vorp_mime_rewind(reader) == VORP_OK; };
    s.mime_body.failure = [reader]() { return std::string(vorp_mime_reader_error(reader)); };
  }
  // A walk through the headers of the previous transfer must not carry on into the new one.
  h->walk_request = h->walk_pos = 0;
  return VORP_OK;
}

}  // namespace vorp::core

int vorp_easy_perform(VorpEasy *h) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  // The second test also catches a handle driven by a multi, where `performing` is not set.
  if (h->performing || h->xfer.in_callback()) return VORP_RECURSIVE_CALL;
  if (h->multi) return VORP_BAD_FUNCTION_ARGUMENT;
  int rc = vorp::core::prepare(h);
  if (rc != VORP_OK) return rc;
  // The loop is made on first use and kept on the handle, so later performs find the connections
  // it still holds.
  if (!h->own_loop) {
    h->own_loop.reset(new (std::nothrow) vorp::engine::Loop);
    if (!h->own_loop) return VORP_OUT_OF_MEMORY;
  }
  h->performing = true;
  vorp::engine::Loop &loop = *h->own_loop;
  loop.add(&h->xfer);
  while (!h->xfer.finished()) {
    // Nothing left running or a failed poll ends the wait. If the transfer has not finished by
    // then it has no result to give, and a receive error is reported in its place.
    if (loop.perform() == 0) break;
    if (loop.poll(1000) < 0) break;
  }
  rc = h->xfer.finished() ? h->xfer.result() : VORP_RECV_ERROR;
  loop.remove(&h->xfer);
  h->performing = false;
  return rc;
}

// Does not look at `performing`, so it can be called from a callback in the middle of a transfer.
int vorp_easy_pause(VorpEasy *h, int bits) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  return h->xfer.pause(bits);
}
