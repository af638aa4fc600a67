// Result codes of the mail cores, in the library's numbering. They become
// the library's named codes when the protocols are wired into the engine.
#pragma once

namespace vorp::mail {

inline constexpr int kOk = 0;
inline constexpr int kWeirdReply = 8;      // a reply that does not parse
inline constexpr int kAccessDenied = 9;    // the server refused a mailbox or message
inline constexpr int kUploadFailed = 25;   // the server refused the message (DATA, APPEND)
inline constexpr int kBadArgument = 43;    // a command argument that would break the line
inline constexpr int kSendFailed = 55;     // recipients refused
inline constexpr int kTlsRequired = 64;    // STARTTLS refused with TLS required
inline constexpr int kLoginDenied = 67;
inline constexpr int kNotFound = 78;       // the mailbox or message does not exist
inline constexpr int kAuthFailed = 94;
inline constexpr int kTooLarge = 100;      // a line, reply or literal beyond its bound

}  // namespace vorp::mail
