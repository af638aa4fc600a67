// Result codes the WebSocket core reports, in the library's result
// numbering; named here until the core is wired into the engine.
#pragma once

namespace vorp::ws::rc {

inline constexpr int kOk = 0;
inline constexpr int kWeirdReply = 8;
inline constexpr int kBadArgument = 43;
inline constexpr int kSendError = 55;
inline constexpr int kTooLarge = 100;

}  // namespace vorp::ws::rc
