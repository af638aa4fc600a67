// The multiplication paths side by side by length, to place the crossovers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "number/number.h"

namespace {

// Gives one digit value from 0 to 9 per byte, not text. A fixed seed yields the same digits each
// time, so both paths of a pair work on equal operands. The length must be at least 1.
std::vector<unsigned char> random_run(int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> run(static_cast<size_t>(length));
  for (auto &d : run) d = static_cast<unsigned char>(rng() % 10);
  // A nonzero first digit keeps the number truly that many digits long.
  run[0] = 1 + rng() % 9;
  return run;
}

// The path is a template argument, so both multiplications share one loop and differ only in the
// call.
template <void (*Multiply)(const unsigned char *, int, const unsigned char *, int, quib_num **)>
void BM_Path(benchmark::State &state) {
  quib_num_init_constants();
  int n = static_cast<int>(state.range(0));
  auto x = random_run(n, 1), y = random_run(n, 2);
  quib_num *r = nullptr;
  for (auto _ : state) {
    Multiply(x.data(), n, y.data(), n, &r);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&r);
}

// Lengths go from 150 to 450 by 50, then 512, 1024, 2048, 4096 and 4800.
BENCHMARK(BM_Path<karatsuba_multiply>)
    ->Name("split")
    ->RangeMultiplier(2)
    ->DenseRange(150, 450, 50)
    ->Range(512, 4800);
BENCHMARK(BM_Path<transform_multiply>)
    ->Name("transform")
    ->RangeMultiplier(2)
    ->DenseRange(150, 450, 50)
    ->Range(512, 4800);

// A 2n-digit dividend by an n-digit divisor: n quotient digits.
void BM_DividePlaces(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  auto u = random_run(2 * n, 3), v = random_run(n, 4);
  // One place more than n: 9999 / 10 is 999, three digits for n = 2.
  std::vector<unsigned char> q(static_cast<size_t>(n + 1));
  for (auto _ : state) {
    divide_places(u.data(), 2 * n, v.data(), n, q.data(), n + 1, 9);
    benchmark::DoNotOptimize(q.data());
  }
}

void BM_DivideReciprocal(benchmark::State &state) {
  quib_num_init_constants();
  int n = static_cast<int>(state.range(0));
  auto u = random_run(2 * n, 3), v = random_run(n, 4);
  std::vector<unsigned char> q(static_cast<size_t>(n + 1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(divide_by_reciprocal(u.data(), 2 * n, v.data(), n, q.data(), n + 1));
  }
}

// Both divisions use the same lengths, so their rows compare directly.
BENCHMARK(BM_DividePlaces)->Name("divide_places")->DenseRange(2000, 16000, 2000);
BENCHMARK(BM_DivideReciprocal)->Name("divide_reciprocal")->DenseRange(2000, 16000, 2000);

}  // namespace

BENCHMARK_MAIN();
