// Compiles and runs arbitrary program text: no input may crash quib. Inputs
// that end the program on purpose (quit, halt) are skipped, and runs are
// bounded by an instruction budget so endless loops end. A fatal exit (a
// number too long to hold) ends only the input that asked for it, as it ends
// quib: the exit handler throws back to here, and numbers are held to a
// length that stays inside the fuzzer's memory limit.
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

struct fatal_stop {};
void stop_input(int) { throw fatal_stop{}; }

// A million digits: a few products of that length fit the fuzzer's 2 GB.
constexpr int kDigitLimit = 1 << 20;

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
  number_hooks.fatal_exit = stop_input;
  number_digit_limit = kDigitLimit;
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
  main_scanner() = Scanner();  // nothing of an input that ended half-way
  main_scanner().set_standard(opt_standard);
  main_scanner().set_next_input(no_more_input);
  main_scanner().set_input(std::make_unique<TextInput>(text));
  try {
    compile_all();
  } catch (const fatal_stop &) {
    // The program ended here; the next input starts from scratch.
  }
  return 0;
}
