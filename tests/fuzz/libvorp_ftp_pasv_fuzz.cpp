// Fuzzes what the FTP core reads from reply texts and URL paths: passive
// replies, the PWD path, sizes, times, size hints and path plans.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/ftp/parse.h"
#include "proto/ftp/path.h"

using namespace vorp::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);

  if (auto hp = parse_pasv(text)) {
    if (hp->port < 1 || hp->port > 65535) __builtin_trap();
    // What was read can be written back and read again unchanged.
    auto arg = port_argument(hp->host, hp->port);
    if (!arg) __builtin_trap();
    auto again = parse_pasv(*arg);
    if (!again || again->host != hp->host || again->port != hp->port) __builtin_trap();
  }
  if (auto hp = parse_epsv(text)) {
    if (hp->port < 1 || hp->port > 65535 || !hp->host.empty()) __builtin_trap();
  }
  if (auto p = parse_pwd(text)) {
    if (p->size() >= size) __builtin_trap();
  }
  if (auto n = parse_size(text)) {
    if (*n < 0) __builtin_trap();
  }
  if (auto n = parse_size_hint(text)) {
    if (*n < 0) __builtin_trap();
  }
  if (auto t = parse_mdtm(text)) {
    // Years 0000..9999 stay within these bounds.
    if (*t < -62167219200LL || *t > 253402300800LL) __builtin_trap();
  }
  for (auto m : {FileMethod::kMultiCwd, FileMethod::kSingleCwd, FileMethod::kNoCwd}) {
    PathPlan plan;
    if (plan_path(text, m, &plan) != 0) continue;
    auto clean = [](const std::string &s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; };
    for (const auto &c : plan.cwds)
      if (c.empty() || !clean(c)) __builtin_trap();
    if (!clean(plan.file) || !clean(plan.list_dir)) __builtin_trap();
    if (plan.listing != plan.file.empty()) __builtin_trap();
  }
  return 0;
}
