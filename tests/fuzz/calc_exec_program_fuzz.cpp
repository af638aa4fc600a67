// Compiles and runs arbitrary program text: no input may crash quib. Inputs
// that end the program on purpose (quit, halt) are skipped, and runs are
// bounded by an instruction budget so endless loops end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/execute.h"
#include "exec/loader.h"
#include "exec/mathlib.h"
#include "main/front.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "util/storage.h"

namespace {

void report_error_hook(const char *message) { report_error("%s", message); }
void report_nonstandard_hook(const char *message) { report_nonstandard("%s", message); }
bool unit_failed_hook() { return unit_failed; }
bool no_more_input() { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options, so -s, -w and -l paths are reached too.
  unsigned char flags = data[0];
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (text.find("quit") != std::string::npos || text.find("halt") != std::string::npos) return 0;
  opt_standard = (flags & 1) != 0;
  opt_warn = (flags & 2) != 0;
  opt_mathlib = (flags & 4) != 0;

  number_hooks.write_char = [](int) {};
  number_hooks.read_char = []() { return -1; };
  exec_config = exec_settings{};
  exec_config.standard = opt_standard;
  exec_config.warn = opt_warn;
  exec_config.mathlib = opt_mathlib;
  exec_config.report_error = report_error_hook;
  exec_config.report_nonstandard = report_nonstandard_hook;
  exec_config.unit_failed = unit_failed_hook;
  execute_step_limit = 20000;
  string_out_standard = opt_standard;

  init_storage();
  reset_loader();
  restart_main();
  clear_names();
  reset_codegen();
  if (opt_mathlib) load_math_library();
  main_scanner().set_standard(opt_standard);
  main_scanner().set_next_input(no_more_input);
  main_scanner().set_input(std::make_unique<TextInput>(text));
  compile_all();
  return 0;
}
