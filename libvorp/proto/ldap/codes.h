// Result codes the LDAP core reports, in the library's result numbering.
#pragma once

namespace vorp::ldap::rc {

inline constexpr int kOk = 0;
inline constexpr int kBadUrl = 3;
inline constexpr int kWeirdReply = 8;
inline constexpr int kGotNothing = 52;
inline constexpr int kRecvError = 56;
inline constexpr int kBindFailed = 38;
inline constexpr int kSearchFailed = 39;
inline constexpr int kTlsRequired = 64;
inline constexpr int kTooLarge = 100;

}  // namespace vorp::ldap::rc
