#include "proto/dict/dict.h"

#include <vector>

#include "vorp/escape.h"

namespace vorp::dict {

namespace {

constexpr int kOk = 0;
constexpr int kBadUrl = 3;

// The length 3 is given because a plain literal would end at the NUL and leave it out of the
// search.
bool line_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// A command argument: quoted when it is not a plain atom.
std::string arg(std::string_view s) {
  // An empty argument becomes "" and ice cream becomes "ice cream", so that each stays a single
  // argument.
  if (!s.empty() && s.find_first_of(" \t\"'\\") == std::string_view::npos) return std::string(s);
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

bool is(std::string_view cmd, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (cmd == n) return true;
  return false;
}

}  // namespace

int build_request(std::string_view path, std::string_view client, std::string *out) {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (path.empty() || !line_safe(client)) return kBadUrl;
  // Split before decoding, so that an encoded ':' stays inside its part.
  std::vector<std::string> parts;
  for (;;) {
    size_t colon = path.find(':');
    parts.push_back(vorp_unescape(path.substr(0, colon)));
    // Checked after decoding, since an encoded %0D%0A would otherwise end the line and begin
    // another command.
    if (!line_safe(parts.back())) return kBadUrl;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  // A part that is absent or empty takes the fallback: m:cat::prefix gives MATCH ! prefix cat.
  auto part = [&](size_t i, std::string_view fallback) {
    return i < parts.size() && !parts[i].empty() ? std::string_view(parts[i]) : fallback;
  };
  std::string command;
  const std::string &cmd = parts[0];
  if (is(cmd, {"d", "define", "lookup"})) {
    if (part(1, "").empty()) return kBadUrl;
    command = "DEFINE " + arg(part(2, "!")) + " " + arg(parts[1]);
  } else if (is(cmd, {"m", "match", "find"})) {
    if (part(1, "").empty()) return kBadUrl;
    command = "MATCH " + arg(part(2, "!")) + " " + arg(part(3, ".")) + " " + arg(parts[1]);
  } else {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) command.push_back(' ');
      command += parts[i];
    }
  }
  *out = "CLIENT " + std::string(client) + "\r\n" + command + "\r\nQUIT\r\n";
  return kOk;
}

}  // namespace vorp::dict
