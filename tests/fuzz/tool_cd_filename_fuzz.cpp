// Fuzz target for the -J name taken from a Content-Disposition line: a name
// found is never empty, never names a directory and holds no directory part
// or control character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/tool_cb_hdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), size);
  // Most inputs get the header name, so that the parameters are reached.
  if (size && data[0] & 1) line = "Content-Disposition: " + line.substr(1);
  std::string name;
  if (!parse_cd_filename(line, &name)) return 0;
  if (name.empty() || name == "." || name == "..") std::abort();
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) std::abort();
  return 0;
}
