// Result codes the TELNET core reports, in the library's result numbering;
// named here until the core is wired into the engine.
#pragma once

namespace vorp::telnet::rc {

inline constexpr int kOk = 0;
inline constexpr int kBadOption = 49;

}  // namespace vorp::telnet::rc
