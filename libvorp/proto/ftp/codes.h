// Result codes the FTP core reports. The numbers are the library's result
// numbering; they are named here until the core is wired into the engine.
#pragma once

namespace vorp::ftp::rc {

inline constexpr int kOk = 0;
inline constexpr int kBadUrl = 3;
inline constexpr int kConnectFailed = 7;
inline constexpr int kWeirdReply = 8;
inline constexpr int kAccessDenied = 9;
inline constexpr int kAcceptFailed = 10;
inline constexpr int kWeirdPassReply = 11;
inline constexpr int kAcceptTimeout = 12;
inline constexpr int kWeirdPasvReply = 13;
inline constexpr int kWeird227 = 14;
inline constexpr int kCantUsePasvHost = 15;
inline constexpr int kTypeFailed = 17;
inline constexpr int kPartialFile = 18;
inline constexpr int kRetrFailed = 19;
inline constexpr int kQuoteFailed = 21;
inline constexpr int kUploadFailed = 25;
inline constexpr int kPortFailed = 30;
inline constexpr int kRestFailed = 31;
inline constexpr int kRangeError = 33;
inline constexpr int kBadArgument = 43;
inline constexpr int kBadResume = 36;
inline constexpr int kFileSizeExceeded = 63;
inline constexpr int kTlsLevel = 64;
inline constexpr int kLoginDenied = 67;
inline constexpr int kDiskFull = 70;
inline constexpr int kNotFound = 78;
inline constexpr int kPretFailed = 84;
inline constexpr int kTooLarge = 100;

}  // namespace vorp::ftp::rc
