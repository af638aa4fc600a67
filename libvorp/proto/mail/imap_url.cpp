/*
 * Turns the path and query of an IMAP URL into an ImapTarget. The path is split at its semicolons
 * while still encoded, so an escaped ";" stays part of the mailbox name. Each piece is then
 * decoded and checked, and last the combination is checked. The result is built in a local and
 * stored only on success, so a malformed URL leaves `*out` untouched.
 */
#include "proto/mail/imap_url.h"

#include <vorp/escape.h>

#include "util/ascii.h"

namespace vorp::mail {

namespace {

constexpr int kMalformed = 3;

bool number(std::string_view s, uint64_t max, uint64_t *out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (!ascii::is_digit(c)) return false;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so n cannot wrap. With max 4294967295 and n = 429496729, a next
    // digit 5 passes, while 6 makes the limit 429496728 and is refused.
    if (n > (max - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

// The length 3 is needed to include the NUL, where the literal would otherwise end. These
// characters would break the command line the text is put into.
bool safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

}  // namespace

int parse_imap_target(std::string_view path, std::string_view query, ImapTarget *out) {
  ImapTarget t;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  size_t semi = path.find(';');
  std::string_view mailbox = path.substr(0, semi);
  std::string_view params = semi == std::string_view::npos ? std::string_view{} : path.substr(semi);
  if (!mailbox.empty() && mailbox.back() == '/') mailbox.remove_suffix(1);
  t.mailbox = vorp_unescape(mailbox);
  // Checked after decoding, since "%0D" turns into a CR only there.
  if (!safe(t.mailbox)) return kMalformed;

  while (!params.empty()) {
    // ";NAME=value", up to the next "/;" or ";".
    params.remove_prefix(1);
    size_t next = params.find(';');
    std::string_view item = params.substr(0, next);
    params = next == std::string_view::npos ? std::string_view{} : params.substr(next);
    // "UIDVALIDITY=7/" becomes "UIDVALIDITY=7" when "/;UID=20" follows.
    if (!item.empty() && item.back() == '/') item.remove_suffix(1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return kMalformed;
    std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
    uint64_t n = 0;
    if (ascii::iequals(name, "UIDVALIDITY")) {
      if (!number(value, 0xffffffffu, &n) || n == 0) return kMalformed;
      t.uidvalidity = uint32_t(n);
    } else if (ascii::iequals(name, "UID")) {
      if (!number(value, 0xffffffffu, &n) || n == 0) return kMalformed;
      t.uid = uint32_t(n);
    } else if (ascii::iequals(name, "SECTION")) {
      t.section = vorp_unescape(value);
      // A blank or bracket would break out of the "BODY.PEEK[...]" the section is placed in.
      if (t.section.empty() || !safe(t.section) || t.section.find_first_of(" []") != std::string::npos)
        return kMalformed;
    } else if (ascii::iequals(name, "PARTIAL")) {
      // "0.1024" gives offset 0 and length 1024; without a dot only the offset is set.
      size_t dot = value.find('.');
      if (!number(value.substr(0, dot), UINT64_MAX, &t.partial_offset)) return kMalformed;
      if (dot != std::string_view::npos) {
        uint64_t len = 0;
        if (!number(value.substr(dot + 1), UINT64_MAX, &len) || len == 0) return kMalformed;
        t.partial_length = len;
      }
      t.partial = true;
    } else {
      return kMalformed;
    }
  }
  if (!query.empty()) {
    t.has_search = true;
    t.search = vorp_unescape(query);
    if (!safe(t.search)) return kMalformed;
  }
  if (t.mailbox.empty() && (t.uidvalidity || t.uid || !t.section.empty() || t.partial || t.has_search))
    return kMalformed;
  // A section or a range belongs to a message.
  if (!t.uid && (!t.section.empty() || t.partial)) return kMalformed;
  *out = std::move(t);
  return 0;
}

}  // namespace vorp::mail
