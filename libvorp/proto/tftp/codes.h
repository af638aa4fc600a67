// Result codes the TFTP core reports, in the library's result numbering;
// named here until the core is wired into the engine.
#pragma once

namespace vorp::tftp::rc {

inline constexpr int kOk = 0;
inline constexpr int kBadUrl = 3;
inline constexpr int kWeirdReply = 8;
inline constexpr int kReadError = 26;
inline constexpr int kTimeout = 28;
inline constexpr int kBadArgument = 43;
inline constexpr int kNotFound = 68;
inline constexpr int kPermission = 69;
inline constexpr int kDiskFull = 70;
inline constexpr int kIllegal = 71;
inline constexpr int kUnknownId = 72;
inline constexpr int kExists = 73;
inline constexpr int kNoSuchUser = 74;

}  // namespace vorp::tftp::rc
