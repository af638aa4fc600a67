// Fuzz target for configuration files: the line reader over the whole input
// and the cutting of each line into option word and argument. The option
// handlers are left out: they open and create files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/tool_parsecfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!size) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!f) return 0;
  DynBuffer buf(4096);
  bool error = false;
  while (my_get_line(f, &buf, &error)) {
    char *line = vorpx_dyn_ptr(&buf);
    size_t len = std::strlen(line);
    std::string quoted;
    ConfigLine cl = split_config_line(line, &quoted);
    // both texts lie inside the line or the quoted copy
    if (cl.option < line || cl.option > line + len) std::abort();
    if (cl.param && cl.param != quoted.c_str() && (cl.param < line || cl.param > line + len))
      std::abort();
  }
  std::fclose(f);
  return 0;
}
