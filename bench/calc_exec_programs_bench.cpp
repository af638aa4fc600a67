// Whole calculator programs compiled and run in-process: the loop, power,
// square-root and math-library workloads quib is expected to handle fast.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

// Resets the whole interpreter, then compiles and runs one text. The benchmarks call it inside
// their timed loops, so resets, and the library load where asked for, are part of each
// measurement.
void run_program(const std::string &text, bool mathlib) {
  number_hooks.write_char = [](int) {};
  // Clears what an earlier benchmark left, such as mathlib set to true; the fields below must
  // therefore be filled afterwards.
  exec_config = exec_settings{};
  exec_config.mathlib = mathlib;
  exec_config.report_error = report_error_hook;
  exec_config.report_nonstandard = report_nonstandard_hook;
  exec_config.unit_failed = unit_failed_hook;
  init_storage();
  reset_loader();
  restart_main();
  clear_names();
  reset_codegen();
  // Loaded after the resets, which would otherwise act on it, and before the program text, which
  // calls a().
  if (mathlib) load_math_library();
  // Returning false ends the input once the text is used up.
  main_scanner().set_next_input(no_more_input);
  main_scanner().set_input(std::make_unique<TextInput>(text));
  compile_all();
}

void BM_Loop1e6(benchmark::State &state) {
  // The empty body leaves only the compare, the increment and the jump, a million times.
  for (auto _ : state) run_program("for (i = 0; i < 1000000; i++) { }\n", false);
}
BENCHMARK(BM_Loop1e6)->Unit(benchmark::kMillisecond);

void BM_Power2To100000(benchmark::State &state) {
  // The result has 30103 digits, so printing is timed along with the power.
  for (auto _ : state) run_program("2^100000\n", false);  // printed, to a sink
}
BENCHMARK(BM_Power2To100000)->Unit(benchmark::kMillisecond);

void BM_Sqrt2Scale5000(benchmark::State &state) {
  for (auto _ : state) run_program("scale = 5000; sqrt(2)\n", false);
}
BENCHMARK(BM_Sqrt2Scale5000)->Unit(benchmark::kMillisecond);

void BM_PiScale1000(benchmark::State &state) {
  for (auto _ : state) run_program("scale = 1000; 4*a(1)\n", true);
}
BENCHMARK(BM_PiScale1000)->Unit(benchmark::kMillisecond);

void BM_RecursiveCalls(benchmark::State &state) {
  for (auto _ : state) {
    // f(20) is 6765 and takes 21891 calls.
    run_program("define f(n) { if (n < 2) return (n); return (f(n-1) + f(n-2)) }\nf(20)\n",
                false);
  }
}
BENCHMARK(BM_RecursiveCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
