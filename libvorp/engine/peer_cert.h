// The server certificate in words, for the verbose trace: subject, issuer,
// validity, the subject alternative names and which one the host matched,
// and how verification went.
#pragma once

#include <string>
#include <vector>

typedef struct x509_st X509;

namespace vorp::engine {

// `verify_result` is the chain check's outcome (0 when good); `checked`
// says whether a failure would have stopped the transfer.
std::vector<std::string> peer_certificate_lines(X509 *cert, const std::string &host,
                                                long verify_result, bool checked);

}  // namespace vorp::engine
