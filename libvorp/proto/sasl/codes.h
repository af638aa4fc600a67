// Result codes the SASL layer hands back. They carry the library's numbering
// and become its named codes when the mail protocols are wired in.
#pragma once

namespace vorp::sasl {

inline constexpr int kOk = 0;
inline constexpr int kBadArgument = 43;   // a login option the layer does not know
inline constexpr int kLoginDenied = 67;   // the server refused the credentials
inline constexpr int kAuthFailed = 94;    // no mechanism agreed, or a bad challenge
inline constexpr int kNotBuiltIn = 4;     // the mechanism needs the crypto library

}  // namespace vorp::sasl
