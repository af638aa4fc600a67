// The SASL start shared by the three mail clients: which mechanism, and the
// command that opens it ("AUTH NAME [initial response]").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "proto/mail/caps.h"
#include "proto/sasl/base64.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/mechanism.h"

namespace vorp::mail {

enum class SaslStart { kNone, kStarted, kFailed };

// `Settings` is a client's settings record (login options, encryption,
// credentials, the wish for an initial response). kNone: no mechanism is
// agreed, the client may fall back to its own login; kFailed: the agreed one
// could not be made. `ir_allowed` says whether the server takes an initial
// response on the command line.
template <typename Settings>
SaslStart start_sasl(const Settings &s, const Capabilities &caps, std::string_view verb,
                     bool ir_allowed, std::unique_ptr<sasl::Mechanism> *mech,
                     std::string *command) {
  sasl::ChoiceInput in;
  in.offered = caps.mechs;
  in.options = s.login_options;
  in.encrypted = s.encrypted;
  in.have_password = !s.have_bearer;
  in.have_bearer = s.have_bearer;
  in.have_client_cert = s.have_client_cert;
  auto m = sasl::choose(in);
  if (!m) return SaslStart::kNone;
  *mech = sasl::make_mechanism(*m, s.creds, s.nonce);
  if (!*mech) return SaslStart::kFailed;
  *command = std::string(verb) + ' ' + std::string(sasl::mech_name(*m));
  if (ir_allowed && s.sasl_ir && (*mech)->client_first()) {
    std::string ir = (*mech)->initial();
    *command += ' ';
    *command += ir.empty() ? std::string("=") : sasl::base64_encode(ir);
  }
  return SaslStart::kStarted;
}

}  // namespace vorp::mail
