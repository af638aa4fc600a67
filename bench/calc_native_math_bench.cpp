// The math library's natively answered calls inside the process, with the
// cached constants forgotten before every call: e(1), l(2), c(1), j(0,1) at 1000
// and 20000 digits (bench/quib_mathlib.sh sets these beside MPFR and mpmath).
#include <benchmark/benchmark.h>

#include "exec/native_lib.h"
#include "number/fastmath.h"
#include "number/number.h"

namespace {

void native_call(benchmark::State &state, char which, const char *argument,
                 const char *second = nullptr) {
  quib_num_init_constants();
  quib_num *x = nullptr;
  quib_num *y = nullptr;
  quib_num_from_text(&x, argument, 0);
  if (second != nullptr) quib_num_from_text(&y, second, 0);
  const quib_num *args[2] = {x, y};
  int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fm_clear_caches();
    quib_num *result = nullptr;
    if (native_math_call(which, args, scale, &result) != native_outcome::done) {
      state.SkipWithError("left to the library's code");
    }
    quib_num_release(&result);
  }
  quib_num_release(&x);
  quib_num_release(&y);
}

void BM_e1(benchmark::State &state) { native_call(state, 'e', "1"); }
void BM_l2(benchmark::State &state) { native_call(state, 'l', "2"); }
void BM_c1(benchmark::State &state) { native_call(state, 'c', "1"); }
void BM_j01(benchmark::State &state) { native_call(state, 'j', "0", "1"); }

BENCHMARK(BM_e1)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_l2)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_c1)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_j01)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
