// What an IMAP URL's path and query ask for: a mailbox, a message by UID,
// a section and a byte range of it, or a search.
//
//   /                            the mailboxes
//   /INBOX                       the mailbox
//   /INBOX;UIDVALIDITY=7/;UID=20/;SECTION=1.2/;PARTIAL=0.1024
//   /INBOX?SUBJECT%20hello       a search
//
// The "/" before ";UID=", ";SECTION=" and ";PARTIAL=" may be left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorp::mail {

struct ImapTarget {
  std::string mailbox;  // decoded; empty: list the mailboxes
  std::optional<uint32_t> uidvalidity;
  std::optional<uint32_t> uid;
  std::string section;  // decoded, e.g. "1.2" or "HEADER"
  bool partial = false;
  uint64_t partial_offset = 0;
  std::optional<uint64_t> partial_length;
  bool has_search = false;
  std::string search;   // decoded query
};

// `path` from the URL (starting with "/" or empty), `query` without its "?".
// Returns 0 or 3 (a malformed URL): unknown parameters, bad numbers,
// parameters without a mailbox, or decoded text holding CR, LF or NUL.
int parse_imap_target(std::string_view path, std::string_view query, ImapTarget *out);

}  // namespace vorp::mail
