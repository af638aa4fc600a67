// Fuzzes the mail reply readers: the first byte picks the reader (SMTP,
// POP3 with or without a body, IMAP with a small literal bound) and the
// feeding step, the rest is the server's byte stream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/mail/caps.h"
#include "proto/mail/imap_reply.h"
#include "proto/mail/pop3_reply.h"
#include "proto/mail/smtp_reply.h"

namespace {

using vorp::mail::ReplyStatus;

// Feeds `in` in steps; every reader must take what it was given or stop at
// a finished item, and never claim more than it got.
template <class Reader, class Item, class OnItem>
void run(Reader &r, std::string_view in, size_t step, OnItem on_item) {
  size_t pos = 0;
  while (pos < in.size()) {
    std::string_view chunk = in.substr(pos, step);
    size_t used = 0;
    Item item;
    ReplyStatus s = r.next(chunk, &used, &item);
    if (used > chunk.size()) __builtin_trap();
    pos += used;
    if (s == ReplyStatus::kReply) {
      on_item(item);
      continue;
    }
    if (s != ReplyStatus::kNeedMore) return;
    if (used != chunk.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t step = (flags >> 3) + 1;
  switch (flags & 3) {
    case 0: {
      vorp::mail::SmtpReplyReader r(vorp::mail::SmtpLimits{512, 50});
      run<vorp::mail::SmtpReplyReader, vorp::mail::SmtpReply>(r, in, step, [](const vorp::mail::SmtpReply &rep) {
        if (rep.lines.empty() || rep.code < 200 || rep.code > 599) __builtin_trap();
        (void)vorp::mail::parse_ehlo(rep);
      });
      break;
    }
    case 1:
    case 2: {
      vorp::mail::Pop3Reader r(512);
      bool multi = (flags & 3) == 2;
      r.expect_body(multi);
      run<vorp::mail::Pop3Reader, vorp::mail::Pop3Item>(r, in, step, [&](const vorp::mail::Pop3Item &it) {
        if (it.kind == vorp::mail::Pop3Item::kBody) {
          (void)vorp::mail::parse_pop3_capa(it.data);
          if (it.end) r.expect_body(multi);
        } else {
          (void)vorp::mail::pop3_apop_timestamp(it.text);
          if (it.kind != vorp::mail::Pop3Item::kOk) r.expect_body(multi);
        }
      });
      break;
    }
    case 3: {
      vorp::mail::ImapReader r(vorp::mail::ImapLimits{512, 4096});
      run<vorp::mail::ImapReader, vorp::mail::ImapItem>(r, in, step, [](const vorp::mail::ImapItem &it) {
        if (it.literal > 4096) __builtin_trap();
        std::string_view list;
        if (vorp::mail::imap_capability_code(it.text, &list)) (void)vorp::mail::parse_imap_capabilities(list);
      });
      break;
    }
  }
  return 0;
}
