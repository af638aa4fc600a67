// Scanner and parser with code printing (-c) over arbitrary bytes; the first
// byte picks the -s and -w options. Inputs holding "quit" are skipped, since
// quit ends the process by design.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "main/front.h"
#include "util/storage.h"

namespace {

bool set_up() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
  opt_compile = true;
  exec_config.report_error = [](const char *m) { report_error("%s", m); };
  exec_config.report_nonstandard = [](const char *m) { report_nonstandard("%s", m); };
  exec_config.unit_failed = [] { return unit_failed; };
  init_storage();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = set_up();
  if (!ready || size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (text.find("quit") != std::string::npos) return 0;
  opt_standard = data[0] & 1;
  opt_warn = data[0] & 2;
  exec_config.standard = opt_standard;
  exec_config.warn = opt_warn;
  clear_names();
  reset_inputs();
  line_number = 1;
  Scanner &scanner = main_scanner();
  scanner.set_standard(opt_standard);
  scanner.set_next_input(nullptr);
  scanner.set_input(std::make_unique<TextInput>(std::move(text)));
  reset_codegen();
  compile_all();
  return 0;
}
