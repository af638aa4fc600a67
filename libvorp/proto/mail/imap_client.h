// The IMAP client's conversation as a pure object: reader items in, the next
// command out. What the user asked for (the URL's target or a custom
// command) comes out as `data` for the output.
//
// - no mailbox: LIST "" * and its LIST lines
// - a mailbox: SELECT, and its untagged lines
// - a mailbox and a search: SELECT, UID SEARCH, the SEARCH lines
// - a message: SELECT, UID FETCH n BODY.PEEK[section]<partial>, the literal
// - a custom command: the command and every untagged line it brings (after
//   SELECT when the URL names a mailbox)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proto/mail/caps.h"
#include "proto/mail/imap_reply.h"
#include "proto/mail/imap_url.h"
#include "proto/mail/smtp_client.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/mechanism.h"

namespace vorp::mail {

struct ImapSettings {
  bool encrypted = false;  // implicit TLS
  TlsUse starttls = TlsUse::kNone;
  bool login = false;      // credentials were given
  bool have_bearer = false;
  bool have_client_cert = false;
  sasl::Credentials creds;
  sasl::LoginOptions login_options;
  bool sasl_ir = false;
  ImapTarget target;
  std::string custom;      // "EXAMINE INBOX", "FETCH 1 FLAGS"...
  // APPEND to the target's mailbox: a message of this size (>= 0), with
  // these flags ("\\Seen \\Draft").
  int64_t append_size = -1;
  std::string append_flags;
  std::string nonce;       // fixed SASL nonce (tests)
  bool keep = false;       // end without LOGOUT: the connection is kept for more
};

// What a kept, logged-in connection remembers for the next client on it.
struct ImapSession {
  unsigned next_tag = 1;
  Capabilities caps;
  std::string mailbox;  // the one selected; empty when none or not known
  std::optional<uint32_t> uidvalidity;
};

struct ImapStep {
  enum Kind {
    kWait,
    kSend,
    kStartTls,
    kUpload,  // send the message's bytes as the literal, then call upload_sent()
    kDone,
    kFail,
  } kind = kWait;
  std::string line;    // kSend: with its CRLF (a literal's part ends in "{n}\r\n")
  bool login = false;  // kSend: inside a login exchange; give to trace_command()
  std::string data;    // for the output, written before acting on `kind`
  int result = 0;
};

class ImapClient {
 public:
  explicit ImapClient(ImapSettings s);
  ~ImapClient();

  ImapStep start() { return ImapStep{}; }
  ImapStep on_item(const ImapItem &item);
  ImapStep tls_ready();
  ImapStep upload_sent();
  // Starts on a kept connection that is logged in: the first command at once
  // (no SELECT when the mailbox is still selected and a message or a search
  // is asked for).
  ImapStep resume(const ImapSession &session);
  // Once done with `keep`: what the next client on the connection needs.
  ImapSession session() const;

  const Capabilities &capabilities() const { return caps_; }
  // The text of the last tagged NO or BAD, for error messages.
  const std::string &last_error() const { return error_; }

 private:
  enum class State { kGreeting, kCapability, kStartTls, kTlsWait, kAuth, kLogin, kSelect, kList, kSearch, kFetch,
                     kCustom, kAppend, kUploading, kAppended, kLogout, kDone };

  ImapStep send(State next, std::string_view command, bool login = false);
  ImapStep fail(int result);
  ImapStep tagged(const ImapItem &item);
  ImapStep proceed();
  ImapStep begin_login();
  ImapStep command();
  ImapStep after_select();
  ImapStep logout(std::string data = {});
  void collect(const ImapItem &item);

  ImapSettings s_;
  State state_ = State::kGreeting;
  Capabilities caps_;
  bool have_caps_ = false;
  bool logged_in_ = false;
  bool selected_ = false;  // the URL's mailbox is selected
  std::string selected_box_;  // the mailbox the connection has selected
  std::unique_ptr<sasl::Mechanism> mech_;
  unsigned next_tag_ = 1;
  std::string tag_;
  std::vector<std::string> parts_;  // what follows the login's literals
  std::string out_;                 // output gathered for the current command
  bool fetched_ = false;            // the FETCH brought a literal
  bool wanted_ = false;             // the current untagged response is one the command asked for
  std::optional<uint32_t> uidvalidity_;
  std::string error_;
};

}  // namespace vorp::mail
