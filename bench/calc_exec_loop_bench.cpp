// The executor's run loop on its own: the same programs on the decoded fast
// path and on the byte-reading reference path (argument 1), so the gain of
// dispatch, fusion and small-number paths shows in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/execute.h"
#include "exec/loader.h"
#include "main/front.h"
#include "number/number_hooks.h"
#include "util/storage.h"

namespace {

// Every call rebuilds the interpreter state before compiling, so no iteration depends on the one
// before. Callers run it inside the timed loop, so setup and compilation count in the time as well
// as the run loop.
void run_program(const std::string &text, bool reference) {
  number_hooks.write_char = [](int) {};
  execute_reference_path = reference;
  // Fresh settings come before the hooks, since this assignment would wipe hooks set earlier.
  exec_config = exec_settings{};
  exec_config.report_error = [](const char *m) { report_error("%s", m); };
  exec_config.report_nonstandard = [](const char *m) { report_nonstandard("%s", m); };
  exec_config.unit_failed = [] { return unit_failed; };
  init_storage();
  reset_loader();
  restart_main();
  clear_names();
  reset_codegen();
  main_scanner().set_next_input([] { return false; });
  main_scanner().set_input(std::make_unique<TextInput>(text));
  compile_all();
  // Puts the switch back, so the reference path lasts for one call only.
  execute_reference_path = false;
}

void BM_SumLoop(benchmark::State &state) {
  // The argument becomes the bool: 0 picks the fast path, 1 the reference. The sum is 4999950000.
  for (auto _ : state) run_program("s=0; for (i=0; i<100000; i++) s += i; s\n", state.range(0));
}
BENCHMARK(BM_SumLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WhileCountdown(benchmark::State &state) {
  for (auto _ : state) run_program("n=100000; while (n > 0) { n = n - 1 }\n", state.range(0));
}
BENCHMARK(BM_WhileCountdown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ArrayFill(benchmark::State &state) {
  for (auto _ : state) {
    // t is never set first, so the total 199990000 relies on it starting at zero.
    run_program("for (i=0; i<20000; i++) a[i] = i; for (i=0; i<20000; i++) t += a[i]; t\n",
                state.range(0));
  }
}
BENCHMARK(BM_ArrayFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RecursiveCalls(benchmark::State &state) {
  for (auto _ : state) {
    // f(18) is 2584 and takes 8361 calls.
    run_program("define f(n) { if (n < 2) return (n); return (f(n-1) + f(n-2)) }\nf(18)\n",
                state.range(0));
  }
}
BENCHMARK(BM_RecursiveCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
