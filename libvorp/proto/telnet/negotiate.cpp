/*
 * Splits a TELNET byte stream into user data and commands, and writes the answers the commands
 * call for. feed() takes one byte at a time and keeps its place in in_, so a command may be spread
 * over several calls. Verbs go to verb(), which records in us_ and him_ what each side has agreed
 * to; finished subnegotiations go to subnegotiation(), which answers only for options agreed in
 * us_. Replies are appended to the caller's string, which the caller has to send.
 */
#include "proto/telnet/negotiate.h"

namespace vorp::telnet {

namespace {

// A longer subnegotiation is read to its end but not answered, so the peer cannot make sb_ grow
// without limit.
constexpr size_t kMaxSubnegotiation = 1024;

// NEW-ENVIRON's own bytes.
enum : uint8_t { kIs = 0, kSend = 1, kVar = 0, kValue = 1, kEsc = 2, kUserVar = 3 };

void put(std::string *out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out->push_back(static_cast<char>(b));
}

// Subnegotiation data: IAC doubled so that only IAC SE ends it.
void put_sb_data(std::string *out, std::string_view s) {
  for (char c : s) {
    out->push_back(c);
    if (static_cast<uint8_t>(c) == kIac) out->push_back(c);
  }
}

// A NEW-ENVIRON name or value: its own markers escaped.
std::string env_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The markers are the codes 0 to 3 with USERVAR the highest, so one comparison finds them all.
    // IAC is left to put_sb_data(), which doubles it later.
    if (static_cast<uint8_t>(c) <= kUserVar) out.push_back(static_cast<char>(kEsc));
    out.push_back(c);
  }
  return out;
}

// These names go out marked VAR and others USERVAR. Case matters.
bool well_known(std::string_view name) {
  for (std::string_view w : {"USER", "JOB", "ACCT", "PRINTER", "SYSTEMTYPE", "DISPLAY"})
    if (name == w) return true;
  return false;
}

}  // namespace

Negotiator::Negotiator(TelnetOptions o) : o_(std::move(o)) {}

std::string Negotiator::escape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  // For user data on its way out: a byte of 255 is sent twice, or the peer would read it as the
  // start of a command.
  for (char c : data) {
    out.push_back(c);
    if (static_cast<uint8_t>(c) == kIac) out.push_back(c);
  }
  return out;
}

// Options that carry a value are agreed to only when that value is set, so a later request finds
// something to send.
bool Negotiator::we_do(uint8_t opt) const {
  switch (opt) {
    case kOptBinary:
    case kOptSga: return true;
    case kOptTtype: return !o_.ttype.empty();
    case kOptXdisploc: return !o_.xdisploc.empty();
    case kOptNewEnviron: return !o_.env.empty();
    case kOptNaws: return o_.window.has_value();
    default: return false;
  }
}

bool Negotiator::we_accept(uint8_t opt) const {
  return opt == kOptBinary || opt == kOptEcho || opt == kOptSga;
}

// Answers change of state only, so two sides never echo each other's
// requests forever.
void Negotiator::verb(uint8_t v, uint8_t opt, std::string *reply) {
  switch (v) {
    case kDo:
      if (us_[opt] == Q::kYes) return;
      // A refusal leaves the state as it was, so a repeated request is refused again, while a
      // repeat of an agreed one gets no reply.
      if (!we_do(opt)) return put(reply, {kIac, kWont, opt});
      us_[opt] = Q::kYes;
      put(reply, {kIac, kWill, opt});
      // The server does not ask for the size, so it is sent unasked. It must follow the WILL.
      if (opt == kOptNaws) send_window(reply);
      return;
    case kDont:
      if (us_[opt] == Q::kNo) return;
      us_[opt] = Q::kNo;
      return put(reply, {kIac, kWont, opt});
    case kWill:
      if (him_[opt] == Q::kYes) return;
      if (!we_accept(opt)) return put(reply, {kIac, kDont, opt});
      him_[opt] = Q::kYes;
      return put(reply, {kIac, kDo, opt});
    case kWont:
      if (him_[opt] == Q::kNo) return;
      him_[opt] = Q::kNo;
      return put(reply, {kIac, kDont, opt});
  }
}

void Negotiator::send_window(std::string *reply) {
  // set_window() may come before the option is agreed. The size is then just stored, and verb()
  // sends it on agreement.
  if (!o_.window || us_[kOptNaws] != Q::kYes) return;
  auto [cols, rows] = *o_.window;
  std::string size;
  // High byte first: 80 by 24 is 0 80 0 24. A width of 255 goes out as 0 255 255, since
  // put_sb_data() doubles the 255.
  for (uint16_t v : {cols, rows}) {
    size.push_back(static_cast<char>(v >> 8));
    size.push_back(static_cast<char>(v & 0xff));
  }
  put(reply, {kIac, kSb, kOptNaws});
  put_sb_data(reply, size);
  put(reply, {kIac, kSe});
}

void Negotiator::set_window(uint16_t cols, uint16_t rows, std::string *reply) {
  o_.window = std::make_pair(cols, rows);
  send_window(reply);
}

void Negotiator::subnegotiation(std::string *reply) {
  // Only a SEND gets an answer. A cut-off request is dropped, since its list of names may be
  // incomplete.
  if (sb_overflow_ || sb_.empty() || static_cast<uint8_t>(sb_[0]) != kSend) return;
  if (us_[sb_opt_] != Q::kYes) return;  // asked for what we did not agree to
  std::string body;
  switch (sb_opt_) {
    case kOptTtype: body = o_.ttype; break;
    case kOptXdisploc: body = o_.xdisploc; break;
    case kOptNewEnviron: {
      // The server may name the variables it wants; without names, all.
      std::vector<std::string> wanted;
      std::string_view list = std::string_view(sb_).substr(1);
      // Each round skips one marker and gathers a name up to the next; ESC makes the byte after it
      // literal. SEND VAR "USER" USERVAR "X" asks for USER and X. A marker without a name adds
      // nothing, so SEND VAR alone still means all variables.
      for (size_t i = 0; i < list.size();) {
        ++i;  // VAR or USERVAR
        std::string name;
        while (i < list.size() && static_cast<uint8_t>(list[i]) != kVar && static_cast<uint8_t>(list[i]) != kUserVar) {
          if (static_cast<uint8_t>(list[i]) == kEsc && i + 1 < list.size()) ++i;
          name.push_back(list[i++]);
        }
        if (!name.empty()) wanted.push_back(name);
      }
      for (const auto &[name, value] : o_.env) {
        if (!wanted.empty()) {
          bool asked = false;
          for (const std::string &w : wanted) asked = asked || w == name;
          if (!asked) continue;
        }
        body.push_back(static_cast<char>(well_known(name) ? kVar : kUserVar));
        body += env_text(name);
        body.push_back(static_cast<char>(kValue));
        body += env_text(value);
      }
      break;
    }
    default: return;
  }
  put(reply, {kIac, kSb, sb_opt_, kIs});
  put_sb_data(reply, body);
  put(reply, {kIac, kSe});
}

void Negotiator::feed(std::string_view in, std::string *data, std::string *reply) {
  for (char ch : in) {
    uint8_t c = static_cast<uint8_t>(ch);
    switch (in_) {
      case In::kData:
        if (c == kIac) {
          in_ = In::kIac;
        } else {
          data->push_back(ch);
        }
        break;
      case In::kIac:
        if (c == kIac) {
          // A doubled IAC stands for one data byte of 255.
          data->push_back(ch);
          in_ = In::kData;
        } else if (c >= kWill && c <= kDont) {
          // The verb waits here because its option is the next byte, which may come in a later
          // call.
          verb_ = c;
          in_ = In::kVerb;
        } else if (c == kSb) {
          in_ = In::kSbOpt;
        } else {
          in_ = In::kData;  // NOP, GA, AYT and the like carry nothing for us
        }
        break;
      case In::kVerb:
        verb(verb_, c, reply);
        in_ = In::kData;
        break;
      case In::kSbOpt:
        sb_opt_ = c;
        sb_.clear();
        sb_overflow_ = false;
        in_ = In::kSb;
        break;
      case In::kSb:
        if (c == kIac) {
          in_ = In::kSbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(ch);
        } else {
          // The byte is dropped but the state stays, so the closing IAC SE is still found and the
          // rest is not taken for user data.
          sb_overflow_ = true;
        }
        break;
      case In::kSbIac:
        if (c == kIac) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(ch);
          } else {
            sb_overflow_ = true;
          }
          in_ = In::kSb;
        } else if (c == kSe) {
          subnegotiation(reply);
          in_ = In::kData;
        } else {
          // An unterminated subnegotiation: drop it and take the command.
          in_ = In::kIac;
          // The byte is fed again as the one after an IAC, so a WILL here starts a verb. This goes
          // one level deep, as the kIac state does not call feed(), and the loop carries on from
          // the state it leaves.
          feed(std::string_view(&ch, 1), data, reply);
        }
        break;
    }
  }
}

}  // namespace vorp::telnet
