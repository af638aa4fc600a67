// The server certificate in words, for the verbose trace: subject, issuer,
// validity, the subject alternative names and which one the host matched,
// and how verification went.
#pragma once

#include <string>
#include <vector>

#include "tls/tls.h"

namespace vorp::engine {

// `verify_result` is the chain check's outcome (0 when good); `checked`
// says whether a failure would have stopped the transfer.
std::vector<std::string> peer_certificate_lines(const tls::CertSummary &cert,
                                                const std::string &host, long verify_result,
                                                bool checked);

// The alternative name ("DNS:..." or "IP Address:...") that stands for
// `host`, empty when none does. A wildcard covers one leftmost label.
std::string matching_name(const std::vector<std::string> &alt_names, const std::string &host);

}  // namespace vorp::engine
