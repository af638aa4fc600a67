// Times of the number library's heavy operations by digit count.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "number/number.h"

namespace {

quib_num *random_number(int digits, unsigned seed, int scale = 0) {
  std::mt19937 rng(seed);
  std::string text(static_cast<size_t>(digits), '0');
  for (auto &c : text) c = static_cast<char>('0' + rng() % 10);
  text[0] = static_cast<char>('1' + rng() % 9);
  if (scale > 0) text.insert(text.size() - static_cast<size_t>(scale), ".");
  quib_num *num = nullptr;
  quib_num_init_constants();
  quib_num_from_text(&num, text.c_str(), scale);
  return num;
}

// Two n-digit integers.
void BM_Multiply(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  quib_num *a = random_number(n, 1), *b = random_number(n, 2), *r = nullptr;
  for (auto _ : state) {
    quib_num_mul(a, b, &r, 0);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&a);
  quib_num_release(&b);
  quib_num_release(&r);
}

// An n-digit dividend by an n/2-digit divisor: n/2 quotient digits, each
// guessed against n/2 divisor digits.
void BM_Divide(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  quib_num *a = random_number(n, 3), *b = random_number(n / 2, 4), *r = nullptr;
  for (auto _ : state) {
    quib_num_div(a, b, &r, 0);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&a);
  quib_num_release(&b);
  quib_num_release(&r);
}

// An n-digit dividend by an n/10-digit divisor: nine blocks of quotient by
// one reciprocal of the divisor's length.
void BM_DivideUneven(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  quib_num *a = random_number(n, 9), *b = random_number(n / 10, 10), *r = nullptr;
  for (auto _ : state) {
    quib_num_div(a, b, &r, 0);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&a);
  quib_num_release(&b);
  quib_num_release(&r);
}

// sqrt(2) to n fraction digits.
void BM_SquareRoot(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  quib_num *r = nullptr;
  for (auto _ : state) {
    quib_num_release(&r);
    r = quib_num_share(quib_two);
    quib_num_sqrt(&r, n);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&r);
}

// An n-digit run times a four-digit factor by places of 4 or 8 digits (the
// step of a factorial loop).
void BM_ShortFactor(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  int place = static_cast<int>(state.range(1));
  quib_num *a = random_number(n, 6);
  std::string out(static_cast<size_t>(n) + short_factor_digits, '\0');
  for (auto _ : state) {
    short_factor_product(a->n_digits, n, 4999, reinterpret_cast<unsigned char *>(out.data()),
                         place);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  quib_num_release(&a);
}

long printed_chars;
void count_char(int) { ++printed_chars; }

// An n-digit integer printed in the given base.
void print_in_base(benchmark::State &state, int base) {
  int n = static_cast<int>(state.range(0));
  quib_num *a = random_number(n, 5);
  for (auto _ : state) {
    printed_chars = 0;
    print_number(a, base, count_char);
    benchmark::DoNotOptimize(printed_chars);
  }
  state.counters["chars"] = static_cast<double>(printed_chars);
  quib_num_release(&a);
}
void BM_PrintBase10(benchmark::State &state) { print_in_base(state, 10); }
void BM_PrintBase16(benchmark::State &state) { print_in_base(state, 16); }
void BM_PrintBase7(benchmark::State &state) { print_in_base(state, 7); }
void BM_PrintBase17(benchmark::State &state) { print_in_base(state, 17); }

// An n-digit constant in base 7 read from the loader's code.
void BM_ReadBase7(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  std::mt19937 rng(8);
  std::vector<unsigned char> code(static_cast<size_t>(n));
  for (auto &d : code) d = static_cast<unsigned char>(rng() % 7);
  code[0] = 1;
  code.push_back(':');
  quib_num *r = nullptr;
  quib_num_init_constants();
  for (auto _ : state) {
    int position = 0;
    convert_code_constant(code.data(), &position, 7, &r);
    benchmark::DoNotOptimize(r);
  }
  quib_num_release(&r);
}

}  // namespace

// Repeated, so that the growth between 10^4 and 10^5 digits reads off the medians.
BENCHMARK(BM_Multiply)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Divide)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DivideUneven)->RangeMultiplier(10)->Range(100000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareRoot)->RangeMultiplier(10)->Range(100, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortFactor)->Args({16000, 4})->Args({16000, 8})->Args({25, 4})->Args({25, 8})->Args({60, 4})->Args({60, 8});
BENCHMARK(BM_PrintBase10)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Tenfold lengths for the growth of the binary path and of the split one.
BENCHMARK(BM_PrintBase16)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintBase17)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Tenfold lengths: a growth well below 100x is the split conversion at work.
BENCHMARK(BM_PrintBase7)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBase7)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
