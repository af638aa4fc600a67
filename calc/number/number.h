// Arbitrary-precision decimal numbers: one decimal digit (value 0..9) per
// byte, reference counted, with a per-operation scale.
//
// Every operation writes its result through a slot (quib_num **): the result
// is computed first, then the slot's old number is released and the new one
// stored, so an operand may be the number the slot holds (x = x + y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct quib_num {
  int n_neg;                // 0 plus, 1 minus
  int n_len;                // integer digits, at least 1
  int n_scale;              // fraction digits, at least 0
  int n_refcount;           // holders of this record
  quib_num *n_link;         // next record while on num_free_list
  unsigned char *n_buffer;  // owned digit storage; null for a view
  unsigned char *n_digits;  // most significant digit
};

// ---- Records, constants, memory ----------------------------------------

// A long integer times a short factor may be kept in places with its digits
// not yet written (n_digits null; see short_cache.h). Code that reads the
// digits of a record it did not make itself calls quib_num_settle first.
void short_product_settle(const quib_num *num);
inline void quib_num_settle(const quib_num *num) {
  if (num->n_digits == nullptr) short_product_settle(num);
}

extern quib_num *quib_zero;
extern quib_num *quib_one;
extern quib_num *quib_two;
extern quib_num *num_free_list;

// Creates quib_zero, quib_one and quib_two (once; later calls do nothing).
void quib_num_init_constants();
// A fresh number of `length` integer and `scale` fraction digits, all 0.
quib_num *quib_num_new(int length, int scale);
// A digit-less record whose digits are `length` integer digits at `digits`
// (scale 0, plus). Releasing it never frees the digits.
quib_num *quib_num_view(unsigned char *digits, int length);
quib_num *quib_num_share(quib_num *num);
void quib_num_release(quib_num **slot);
// Stores a shared quib_zero without releasing what the slot held.
void quib_num_set_zero(quib_num **slot);
void quib_num_strip_leading_zeros(quib_num *num);

// Writes "Fatal error: Out of memory for malloc." and exits with status 1.
[[noreturn]] void out_of_memory_exit();

// ---- Comparison and tests ----------------------------------------------

// -1, 0 or 1 (signed; trailing fraction zeros do not count).
int quib_num_compare(const quib_num *a, const quib_num *b);
bool quib_num_is_zero(const quib_num *num);
bool quib_num_is_negative(const quib_num *num);
// True when the first n_len + min(scale, n_scale) digits are all 0, or all 0
// but a final 1.
bool quib_num_near_zero(const quib_num *num, int scale);

// ---- Addition, subtraction, machine integers ----------------------------

// Result scale is max(a's scale, b's scale, scale_min).
void quib_num_add(const quib_num *a, const quib_num *b, quib_num **result, int scale_min);
void quib_num_sub(const quib_num *a, const quib_num *b, quib_num **result, int scale_min);
void quib_num_from_int(quib_num **result, long value);
// Integer part as an int-range value; 0 also when it does not fit an int.
long quib_num_to_long(const quib_num *num);
// Adds (or subtracts) val's integer digits into accum, val's last integer
// digit aligned `shift` places left of accum's last digit. Aborts when accum
// is too short.
void _quib_shift_addsub(quib_num *accum, const quib_num *val, int shift, bool subtract);

// ---- Multiplication, division, power, square root ------------------------

constexpr int karatsuba_threshold = 80;

// Product scale min(sa + sb, max(scale, sa, sb)), truncated.
void quib_num_mul(const quib_num *a, const quib_num *b, quib_num **result, int scale);
// Quotient truncated to `scale` fraction digits. -1 (slot untouched) when b
// is zero, else 0.
int quib_num_div(const quib_num *a, const quib_num *b, quib_num **result, int scale);
// quotient may be null. -1 when b is zero (slots untouched), else 0.
int quib_num_divmod(const quib_num *a, const quib_num *b, quib_num **quotient, quib_num **remainder,
                    int scale);
int quib_num_mod(const quib_num *a, const quib_num *b, quib_num **result, int scale);
// Integer power; warns on a fraction in the exponent, reports an exponent
// that does not fit an int. A zero base with a negative exponent leaves the
// slot unchanged (the caller reports the division by zero).
void quib_num_pow(const quib_num *base, const quib_num *exponent, quib_num **result, int scale);
// False (slot untouched) for a negative number. The root is truncated to
// max(scale, the number's scale) digits (0 and 1 stay as they are).
bool quib_num_sqrt(quib_num **slot, int scale);
// The same by Newton's iteration on the numbers themselves at growing
// scales; quib_num_sqrt takes it for short roots.
bool quib_num_sqrt_newton(quib_num **slot, int scale);
// Roots of this many digits or more (integer digits plus scale) are taken
// from an integer square root made exact by its remainder.
constexpr int sqrt_exact_digits = 100;
// The root of a plus number (neither 0 nor 1) truncated to rscale digits
// (at least the number's scale), by integer square roots at doubling lengths.
void sqrt_exact(quib_num **slot, int rscale);
// -1 when the modulus is zero or the exponent negative, else 0.
int quib_num_powmod(const quib_num *base, const quib_num *exponent, const quib_num *modulus,
                    quib_num **result, int scale);

// Digit-run helpers (runs are most significant digit first).
void multiply_by_digit(const unsigned char *run, int length, int digit, unsigned char *dest);
// floor(u / v) of digit runs (v without a leading zero) by long division on
// places of 4 or 9 digits, right-aligned into the q_len digits at q (which
// must be enough). quib_num_div uses it for long divisors.
void divide_places(const unsigned char *u, int u_len, const unsigned char *v, int v_len,
                   unsigned char *q, int q_len, int place_digits);
// The same quotient as divide_places by a Newton reciprocal and a check of
// the remainder (q zeroed first); false (q unspecified) only if the estimate
// could not be made exact, when the caller divides by places instead.
bool divide_by_reciprocal(const unsigned char *u, int u_len, const unsigned char *v, int v_len,
                          unsigned char *q, int q_len);
// For plus integers with d at least reciprocal_threshold digits and n
// below d * 10^(d's length + 8): q = floor(n / d) and r = n - q d, by d's
// kept reciprocal. False (nothing stored) where it does not apply.
bool divmod_by_reciprocal(const quib_num *n, const quib_num *d, quib_num **q, quib_num **r);
// For big = small^2 (plus integers): makes big's reciprocal for
// divmod_by_reciprocal from small's kept one (squared, then one Newton step)
// and keeps it (small's first, when it is long enough to be worth keeping);
// nothing when big is too short for that division. With quotient_digits
// above 0 it is made only as precise as quotients that long need (a later
// longer quotient refines it).
void reciprocal_seed_square(const quib_num *small, const quib_num *big, int quotient_digits = 0);
// Drops the reciprocals divide_by_reciprocal keeps for divisors it meets
// again (conversions do so when they are done).
void reciprocal_cache_clear();
// Divisors and quotients both this long or longer take divide_by_reciprocal
// (measured: bench/calc_speed_crossover_bench; long division by places of
// nine digits is faster below).
constexpr int reciprocal_threshold = 8000;
// Products with a run this short or shorter take it as one machine value.
constexpr int short_factor_digits = 5;
// The xl + short_factor_digits digits of x * factor (factor below 10^5,
// leading zeros kept) into out, by places of `place_digits` (4: 32-bit
// steps, or 8: 64-bit steps) digits; every product with a short run uses it.
void short_factor_product(const unsigned char *x, int xl, uint32_t factor, unsigned char *out,
                          int place_digits);
// True when a product of runs of these lengths is done digit by digit.
bool uses_schoolbook(int xl, int yl);
// Both store a plus integer of xl + yl + 1 digits (leading zeros stripped).
void schoolbook_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                         quib_num **result);
void karatsuba_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result);
// Measured (bench/calc_speed_crossover_bench): below this many digits in the
// shorter run the digit products are faster than the transform.
constexpr int transform_threshold = 200;
// True when a product of runs of these lengths goes through the transform
// (both long enough, and the product within its length limit).
bool uses_transform(int xl, int yl);
// The xl + yl digits of x * y (leading zeros kept) into out; any lengths
// for which uses_transform is true.
void transform_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                       unsigned char *out);
// transform_product with places of `place_digits` (5 or 6) decimal digits;
// 6 only while the shorter run has fewer than 460000 such places.
void transform_product_in(const unsigned char *x, int xl, const unsigned char *y, int yl,
                          unsigned char *out, int place_digits);
// Binary integers (32-bit limbs, least significant first) this long or
// longer are multiplied by the transform on places of 16 bits.
constexpr size_t kBinaryTransformLimbs = 150;
bool uses_binary_transform(size_t xn, size_t yn);
// The xn + yn limbs of x * y into out.
void binary_transform_product(const uint32_t *x, size_t xn, const uint32_t *y, size_t yn,
                              uint32_t *out);
// x * y modulo B^size - 1, B = 10^place_digits (5 or 6, as
// transform_product_in allows for the shorter run), into the size places
// at out (least significant first; B^size - 1 may stand for 0). size is a
// power of two of at most 2^22 with both runs at most size places long.
void transform_wrapped_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                               size_t size, int place_digits, uint32_t *out);
// As schoolbook_multiply, by the transform.
void transform_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result);

// ---- Conversion and output ---------------------------------------------

// Digit codes: 0..35 are digit values; '.', '+', '-' stand for themselves;
// quib_code_space is white space; any other code of 36 or more ends a number.
constexpr int quib_code_space = '~';
// What input_char returns at the end of standard input; it ends a number.
constexpr int quib_code_end_of_input = 0xFF;

// Yields the next code of a constant; ctx is the caller's.
using quib_code_source = int (*)(void *ctx);
// Writes one output character.
using quib_char_out = void (*)(int ch);

// Reads one constant in `base` (2..) from the source, consuming the code that
// ends it, and stores it in the slot.
void convert_constant(quib_code_source source, void *ctx, int base, quib_num **result);
// The same for a constant stored in code at code[*position] (digit values,
// optional '.', ':'); *position ends past the ':'.
void convert_code_constant(const unsigned char *code, int *position, int base, quib_num **result);
// Base-10 fast path for a constant stored in code; *position ends past ':'.
void convert_decimal_constant(const unsigned char *code, int *position, quib_num **result);
// The code source for read(): one character of standard input, classified.
int input_char(void *ctx);

// Characters printed on the current output line; reset by a newline.
extern int output_column;
// Lines are split before reaching this length; 0 means never.
extern int line_length;
// Under -s strings are printed without counting or splitting.
extern bool string_out_standard;

void print_number(const quib_num *num, int base, quib_char_out out);
void print_long(long value, int width, bool leading_blank, quib_char_out out);
// Write through number_hooks.write_char with backslash-newline splitting.
void number_out_char(int ch);
void string_out_char(int ch);

// Base 10: '-', every integer digit (the 0 of a pure fraction too), '.' and
// the fraction digits.
std::string quib_num_to_text(const quib_num *num);
// Optional sign, digits, optional '.' and digits, nothing else; at most
// `scale` fraction digits kept. Anything else gives zero.
void quib_num_from_text(quib_num **slot, const char *text, int scale);
