// Result codes the MQTT core reports, in the library's result numbering;
// named here until the core is wired into the engine.
#pragma once

namespace vorp::mqtt::rc {

inline constexpr int kOk = 0;
inline constexpr int kBadUrl = 3;
inline constexpr int kConnectFailed = 7;
inline constexpr int kWeirdReply = 8;
inline constexpr int kAccessDenied = 9;
inline constexpr int kTimeout = 28;
inline constexpr int kBadArgument = 43;
inline constexpr int kNothingReceived = 52;
inline constexpr int kRecvError = 56;
inline constexpr int kLoginDenied = 67;
inline constexpr int kTooLarge = 100;

}  // namespace vorp::mqtt::rc
