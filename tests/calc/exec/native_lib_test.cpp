// The native e, l and c against the math library's own code: the printed
// text (value and number of digits, in base 10 and another base) must be
// the same for every argument and scale.
#include "exec/native_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/execute.h"
#include "exec/loader.h"
#include "exec/mathlib.h"
#include "main/front.h"
#include "number/fastmath.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "util/storage.h"

namespace {

std::string output;

// Runs a program under -l, natively or on the library's code; output and
// messages in one text.
std::string run(const std::string &program, bool native) {
  native_math_enabled = native;
  exec_config = exec_settings{};
  exec_config.mathlib = true;
  exec_config.report_error = [](const char *m) { report_error("%s", m); };
  exec_config.report_nonstandard = [](const char *m) { report_nonstandard("%s", m); };
  exec_config.unit_failed = [] { return unit_failed; };
  init_storage();
  reset_loader();
  restart_main();
  reset_inputs();
  opt_compile = false;
  opt_mathlib = true;
  line_number = 1;
  number_hooks.write_char = [](int ch) { output += static_cast<char>(ch); };
  output_column = 0;
  main_scanner().set_next_input(nullptr);
  main_scanner().set_input(std::make_unique<TextInput>(program));
  reset_codegen();
  load_math_library();
  output.clear();
  testing::internal::CaptureStderr();
  compile_all();
  std::string err = testing::internal::GetCapturedStderr();
  native_math_enabled = true;
  return output + "--\n" + err;
}

// Calls answered natively and left to the library's code, summed over the
// tables compared so far.
struct Counts {
  unsigned long answered = 0;
  unsigned long declined = 0;
};

// One line per case; the first differing line is reported.
Counts expect_same(const std::vector<std::string> &lines) {
  std::string program;
  for (const std::string &l : lines) program += l + "\n";
  Counts c{native_math_answered, native_math_declined};
  std::string fast = run(program, true);
  c.answered = native_math_answered - c.answered;
  c.declined = native_math_declined - c.declined;
  std::string slow = run(program, false);
  std::printf("%zu lines: %lu calls answered natively, %lu left to the library\n", lines.size(),
              c.answered, c.declined);
  if (fast != slow) {
    std::istringstream a(fast), b(slow);
    std::string la, lb;
    int n = 0;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
    ADD_FAILURE() << "output line " << n << ": native " << la << " library " << lb;
  }
  return c;
}

// A random decimal: sign, up to `int_digits` integer and `frac` fraction
// digits.
std::string random_number(std::mt19937 &rng, int int_digits, int frac, bool allow_negative) {
  std::string s;
  if (allow_negative && rng() % 2) s += "-";
  int il = static_cast<int>(rng() % (int_digits + 1));
  for (int i = 0; i < il; ++i) s += static_cast<char>('0' + rng() % 10);
  if (frac > 0) {
    int fl = static_cast<int>(rng() % (frac + 1));
    if (fl > 0) {
      s += ".";
      for (int i = 0; i < fl; ++i) s += static_cast<char>('0' + rng() % 10);
    }
  }
  if (s.empty() || s == "-") s += "0";
  return s;
}

// Cases: each "scale=S; f(X)" printed in base 10, and every fourth one in
// base 16 too (the number of fraction digits shows there as well).
std::vector<std::string> random_cases(char f, int count, int max_scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    int scale = static_cast<int>(rng() % (max_scale + 1));
    int kind = static_cast<int>(rng() % 6);
    std::string x;
    switch (kind) {
      case 0: x = random_number(rng, 1, 3, true); break;
      case 1: x = random_number(rng, 2, scale + 5, true); break;
      case 2: {  // large
        int digits = f == 'e' ? 3 : f == 'c' ? 6 : f == 'j' ? 2 : 12;
        x = random_number(rng, digits, 4, true);
        break;
      }
      case 3: {
        // One draw per statement: the order is the same with every compiler.
        std::string zeros(rng() % 30, '0');
        x = "." + zeros + std::to_string(rng() % 1000000 + 1);
        break;
      }
      case 4: x = random_number(rng, 1, 40, true); break;
      default: x = "1/" + random_number(rng, 3, 0, false) + "+0"; break;
    }
    if (f == 'l' && x[0] == '-') x = x.substr(1);
    std::string call = std::string(1, f) + "(x)";
    if (f == 'j') {
      // Orders -12..12, some with a fraction (the library truncates it).
      int order = static_cast<int>(rng() % 25) - 12;
      std::string fraction = rng() % 5 == 0 ? ".7" : "";
      call = "j(" + std::to_string(order) + fraction + ", x)";
    }
    std::string line = "scale=" + std::to_string(scale) + "; x=" + x + "; " + call;
    if (i % 4 == 0) line += "; obase=16; " + call + "; obase=10";
    lines.push_back(line);
  }
  return lines;
}

// Arguments whose results lie at or within a few units of 10^-(scale+d) of
// a truncation boundary: e near 2.5, l near .7, c near .5 (x near pi/3),
// approached from both sides.
std::vector<std::string> boundary_cases() {
  std::vector<std::string> lines;
  for (int scale : {3, 10, 20, 37, 60, 150}) {
    std::string s = std::to_string(scale);
    std::string fine = std::to_string(scale + 25);
    for (int d = 0; d <= 12; d += 2) {
      for (const char *sign : {"+", "-"}) {
        std::string delta = d == 0 ? "0" : "10^-" + std::to_string(scale + d);
        std::string near = std::string(sign) + delta;
        lines.push_back("scale=" + fine + "; x=l(2.5)" + near + "; scale=" + s + "; e(x)");
        lines.push_back("scale=" + fine + "; x=e(.7)" + near + "; scale=" + s + "; l(x)");
        if (scale <= 30) {
          lines.push_back("scale=" + fine + "; x=4*a(1)/3" + near + "; scale=" + s + "; c(x)");
        }
      }
    }
  }
  return lines;
}

int env_count(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

TEST(NativeMath, KnownValues) {
  // Truncations of the true values (computed independently).
  const std::string program = "e(1)\nl(2)\nc(1)\ne(-1)\nl(.1)\nc(-3.5)\ne(0)\nl(1)\nc(0)\n";
  EXPECT_EQ(run(program, false), run(program, true));
  EXPECT_EQ(run("e(1)\nl(2)\nc(1)\ne(-1)\nl(.1)\nc(-3.5)\ne(0)\nl(1)\nc(0)\n", true),
            "2.71828182845904523536\n.69314718055994530941\n.54030230586813971740\n"
            ".36787944117144232159\n-2.30258509299404568401\n-.93645668729079633769\n"
            "1.00000000000000000000\n0\n1.00000000000000000000\n--\n");
}

// Where the library's own steps change: the halvings of e at powers of
// two, the square roots of l at 2 and .5, the period count k of the sine
// under c at odd multiples of pi/2, j's negative and fractional orders,
// tiny and huge arguments, long digit strings beyond the scale.
TEST(NativeMath, EdgesOfTheLibrarysSteps) {
  std::vector<std::string> lines;
  for (int scale : {0, 1, 5, 20, 64, 300}) {
    std::string s = "scale=" + std::to_string(scale) + "; ";
    for (const char *x : {"1", "2", "4", "1024", "2.0000000001", "1.9999999999", "-1", "-2",
                          "-1024", ".00000000000000000000001", "-.00000000000000000000001", "100",
                          "-100", "230.2585", "-230.2585"}) {
      lines.push_back(s + "e(" + x + ")");
    }
    for (const char *x :
         {"2", "1.9999999999", "2.0000000001", ".5", ".4999999999", ".5000000001", "4", "65536",
          "10", ".1", "1.0000000000000000000001", ".9999999999999999999999", "12345678901234567890",
          ".000000000000000000007", "3.14159265358979323846264338327950288419716939937510"}) {
      lines.push_back(s + "l(" + x + ")");
    }
    for (const char *x : {"0", "1", "-2.5", "10", ".001", "30.5", "-50", "99.99"}) {
      for (const char *order : {"0", "1", "-1", "-2", "3.9", "-3.9", "12", "20"}) {
        lines.push_back(s + "j(" + order + ", " + x + ")");
      }
    }
    for (const char *x :
         {"1.5707963267948966", "-1.5707963267948966", "4.7123889803846897", "3.1415926535897932",
          "6.2831853071795865", "100000", "-2.35",
          "2.35619449019234492884698253745962716314787704953132936573120844", ".0000000001"}) {
      lines.push_back(s + "c(" + x + ")");
    }
  }
  expect_same(lines);
}

TEST(NativeMath, NearTruncationBoundaries) { expect_same(boundary_cases()); }

// Arguments typed in another input base: the library reads its own
// constants in base ten whatever ibase is.
TEST(NativeMath, InputBaseDoesNotMatter) {
  expect_same({"ibase=16; scale=14; e(1.8); l(A.1); c(-3); ibase=A",
               "ibase=2; scale=40; e(-101.11); l(1101); c(11.1); ibase=1010",
               "ibase=16; obase=16; scale=20; e(FF.F); l(.01); c(1000); ibase=A; obase=A"});
}

// QUIB_NATIVE_CASES=n (700 by default) sets the number of cases at scales
// up to 60; a tenth of that runs at scales up to 400 and a 175th up to 2000.
// QUIB_NATIVE_SEED varies the draw.
void sweep(char f, int seed, int top_scale) {
  int n = env_count("QUIB_NATIVE_CASES", 700);
  unsigned s = static_cast<unsigned>(seed + 100 * env_count("QUIB_NATIVE_SEED", 0));
  Counts total;
  for (Counts c :
       {expect_same(random_cases(f, n, 60, s)), expect_same(random_cases(f, n / 10, 400, s + 1)),
        expect_same(random_cases(f, n / 175, top_scale, s + 2))}) {
    total.answered += c.answered;
    total.declined += c.declined;
  }
  // Most calls must really take the native path, or little is compared.
  EXPECT_GT(total.answered, 2 * total.declined);
}

TEST(NativeMath, ExpMatchesTheLibrary) { sweep('e', 1, 2000); }
TEST(NativeMath, LogMatchesTheLibrary) { sweep('l', 4, 2000); }
// The library's cosine calls its arctangent and sine at 1.3 times the scale.
TEST(NativeMath, CosMatchesTheLibrary) { sweep('c', 7, 1000); }
TEST(NativeMath, BesselMatchesTheLibrary) { sweep('j', 10, 1000); }

}  // namespace
