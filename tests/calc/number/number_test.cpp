// Number records, comparison, zero tests, addition and subtraction, machine
// integers.
#include "number/number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "num_helpers.h"

namespace {

// Checks the number library's records and integer arithmetic by running calls into a result slot
// and comparing text or record fields. Operands mostly come from decimal text through Num, which
// also releases them. Two readers are used for results: printed gives the calculator's form, where
// a zero shows as plain 0, while quib_num_to_text keeps trailing and leading zeros, so scale and
// raw buffer contents stay visible. The free list and the constants are shared by the whole
// process, so the record tests depend on the exact order of their own calls.
TEST(NumberRecord, NewNumberIsZeroFilledAndFreshFromTheFreeList) {
  quib_num_init_constants();
  quib_num *a = quib_num_new(3, 2);
  EXPECT_EQ(a->n_len, 3);
  EXPECT_EQ(a->n_scale, 2);
  EXPECT_EQ(a->n_refcount, 1);
  EXPECT_EQ(a->n_neg, 0);
  EXPECT_EQ(a->n_digits, a->n_buffer);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->n_digits[i], 0);
  quib_num *record = a;
  quib_num_release(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(num_free_list, record);
  // The released record is reused, and comes back clean.
  quib_num *b = quib_num_new(1, 0);
  // Holds only because no other number is made or released between the two calls: the record
  // released last is the first handed out again.
  EXPECT_EQ(b, record);
  EXPECT_EQ(b->n_refcount, 1);
  quib_num_release(&b);
  quib_num *none = nullptr;
  quib_num_release(&none);  // a null slot is fine
}

TEST(NumberRecord, SharingCountsHoldersAndConstantsSurvive) {
  quib_num_init_constants();
  quib_num *zero_before = quib_zero;
  quib_num_init_constants();  // a second call changes nothing
  EXPECT_EQ(quib_zero, zero_before);
  quib_num *slot = nullptr;
  quib_num_set_zero(&slot);
  EXPECT_EQ(slot, quib_zero);
  // Read while slot already holds one reference, so once both again and slot are released the
  // count ends one below this value.
  int count = quib_zero->n_refcount;
  quib_num *again = quib_num_share(quib_zero);
  EXPECT_EQ(quib_zero->n_refcount, count + 1);
  quib_num_release(&again);
  quib_num_release(&slot);
  EXPECT_EQ(quib_zero->n_refcount, count - 1);
  EXPECT_EQ(printed(quib_one), "1");
  EXPECT_EQ(printed(quib_two), "2");
}

TEST(NumberRecord, ViewPointsIntoDigitsAndNeverFreesThem) {
  Num n("123456");
  // Starts at the third digit of 123456 and takes three, giving 345. The view borrows n's digits,
  // so n must outlive it; its null n_buffer shows that it owns none.
  quib_num *v = quib_num_view(n->n_digits + 2, 3);
  EXPECT_EQ(v->n_buffer, nullptr);
  EXPECT_EQ(v->n_scale, 0);
  EXPECT_EQ(quib_num_to_text(v), "345");
  quib_num_release(&v);
  EXPECT_EQ(quib_num_to_text(n), "123456");
}

TEST(Compare, SignedComparison) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.50", "1.5", 0},   {"-2", "1", -1},        {"-0.001", "0", -1}, {"3", "3.000", 0},
      {"3", "3.001", -1},   {"3.001", "3", 1},      {"-3", "-3.001", 1}, {"10", "9.99", 1},
      {"-10", "-9.99", -1}, {"0.12", "0.119", 1},   {"0", "0.000", 0},   {"1", "-1", 1},
      {"-5", "-5", 0},      {"123.4", "123.5", -1},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b);
    EXPECT_EQ(quib_num_compare(a, b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign exactly, so the result has to be -1, 0 or 1 and not
    // just some negative or positive value.
    EXPECT_EQ(quib_num_compare(b, a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(ZeroTests, IsZeroAndNearZero) {
  EXPECT_TRUE(quib_num_is_zero(Num("0.000")));
  EXPECT_TRUE(quib_num_is_zero(quib_zero));
  EXPECT_FALSE(quib_num_is_zero(Num("0.001")));
  EXPECT_TRUE(quib_num_is_negative(Num("-0.5")));
  EXPECT_FALSE(quib_num_is_negative(Num("0.5")));

  // Digits past the scale are cut off, then the rest may be zero or a single 1 in the last place.
  // So 0.0019 at scale 3 counts as 0.001 and passes, while 0.002 and 0.011 do not. The sign plays
  // no part.
  struct Case {
    const char *num;
    int scale;
    bool want;
  } cases[] = {
      {"0.001", 3, true},  {"0.002", 3, false}, {"0.0019", 3, true}, {"0.0009", 3, true},
      {"0.0010", 3, true}, {"0", 3, true},      {"1", 0, true},      {"2", 0, false},
      {"0.011", 3, false}, {"10", 5, false},    {"0.1", 0, true},    {"-0.001", 3, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(quib_num_near_zero(Num(c.num), c.scale), c.want) << c.num << " at " << c.scale;
}

TEST(AddSub, SumsAndDifferencesWithScales) {
  struct Case {
    const char *a, *b;
    int scale_min;
    const char *sum, *diff;
  } cases[] = {
      {"1.5", "-1.5", 0, "0", "3.0"},
      {"5", "7", 0, "12", "-2"},
      {"-5", "-7", 0, "-12", "2"},
      {"0.1", "0.9", 0, "1.0", "-.8"},
      {"999", "1", 0, "1000", "998"},
      {"1000", "-1", 0, "999", "1001"},
      {"1.50", "2", 0, "3.50", "-.50"},
      {"2", "3", 4, "5.0000", "-1.0000"},
      {"-0.25", "0.5", 0, ".25", "-.75"},
      {"0.001", "-0.001", 0, "0", ".002"},
      {"99.99", "0.01", 1, "100.00", "99.98"},
      {"123456789", "987654321", 0, "1111111110", "-864197532"},
  };
  // The result's scale is the largest of both operands' scales and scale_min: 2 + 3 with a minimum
  // of 4 gives 5.0000, while 99.99 + 0.01 with a minimum of 1 keeps two places.
  for (const auto &c : cases) {
    Num a(c.a), b(c.b), sum, diff;
    quib_num_add(a, b, sum.slot(), c.scale_min);
    quib_num_sub(a, b, diff.slot(), c.scale_min);
    EXPECT_EQ(printed(sum), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(printed(diff), c.diff) << c.a << " - " << c.b;
  }
}

TEST(AddSub, ExactCancellationIsPlusZeroWithTheLargestScale) {
  Num a("1.5"), b("-1.5"), r, s;
  quib_num_add(a, b, r.slot(), 0);
  EXPECT_TRUE(quib_num_is_zero(r));
  // Printing would show just 0 here, so the scale and the sign are read from the record.
  EXPECT_EQ(r->n_scale, 1);
  EXPECT_EQ(r->n_neg, 0);
  Num c("-2.25"), d("-2.25");
  quib_num_sub(c, d, s.slot(), 3);
  EXPECT_EQ(s->n_scale, 3);
  EXPECT_EQ(s->n_neg, 0);
  EXPECT_EQ(quib_num_to_text(s), "0.000");
}

TEST(AddSub, ResultSlotMayHoldAnOperand) {
  Num x("41.5"), y("0.5");
  // The slot's old number is also an operand, so it must not be released before its digits have
  // been read. The calls below repeat this with both operands in the slot, then with the second
  // one only.
  quib_num_add(x, y, x.slot(), 0);
  EXPECT_EQ(printed(x), "42.0");
  quib_num_sub(x, x, x.slot(), 0);
  EXPECT_EQ(printed(x), "0");
  Num z("7");
  quib_num_sub(y, z, z.slot(), 0);
  EXPECT_EQ(printed(z), "-6.5");
}

TEST(Integers, FromIntAndToLong) {
  Num n;
  quib_num_from_int(n.slot(), 0);
  EXPECT_EQ(n->n_len, 1);
  EXPECT_EQ(n->n_scale, 0);
  EXPECT_EQ(quib_num_to_text(n), "0");
  quib_num_from_int(n.slot(), -1234);
  EXPECT_EQ(quib_num_to_text(n), "-1234");
  // LONG_MIN has no positive counterpart in a long, so a conversion that simply negated its
  // argument would overflow.
  quib_num_from_int(n.slot(), LONG_MIN);
  EXPECT_EQ(quib_num_to_text(n), std::to_string(LONG_MIN));  // 32 or 64 bits

  struct Case {
    const char *num;
    long want;
  } cases[] = {
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"3000000000", 0},
      {"-5.9", -5},
      {"0.7", 0},
      {"-2147483647", -2147483647},
      {"-2147483648", 0},
      {"21474836470", 0},
      {"123", 123},
      {"99999999999999999999", 0},
  };
  // The fraction is dropped toward zero, so -5.9 gives -5. Anything beyond 2147483647 in size
  // gives 0 for either sign, even where long has 64 bits; callers can't tell that from a real
  // zero.
  for (const auto &c : cases) EXPECT_EQ(quib_num_to_long(Num(c.num)), c.want) << c.num;
}

TEST(ShiftAddSub, AddsAndSubtractsAtAShiftWithCarries) {
  Num five("5"), fifty("50");
  // Leading zeros of the accumulator are kept on purpose: it is a raw buffer.
  quib_num *raw = quib_num_new(7, 0);
  // Index 6 is the units place, so these three digits make 0009950. Adding 5 at shift 1 adds 50,
  // and the carry runs through both nines.
  raw->n_digits[3] = 9;
  raw->n_digits[4] = 9;
  raw->n_digits[5] = 5;
  _quib_shift_addsub(raw, five, 1, false);  // 9950 + 50
  EXPECT_EQ(quib_num_to_text(raw), "0010000");
  _quib_shift_addsub(raw, fifty, 2, true);  // 10000 - 5000
  EXPECT_EQ(quib_num_to_text(raw), "0005000");
  quib_num_release(&raw);

  // Runs longer than a machine word, with carries and borrows through them.
  Num nines(std::string(20, '9')), one("1"), wide("12345678901234567890");
  quib_num *acc = quib_num_new(23, 0);
  // Twenty nines at shift 1 are 10^21 - 10; adding 1 at shift 1 then carries through all of them
  // to reach 10^21.
  _quib_shift_addsub(acc, nines, 1, false);
  _quib_shift_addsub(acc, one, 1, false);
  EXPECT_EQ(quib_num_to_text(acc), "01" + std::string(21, '0'));
  _quib_shift_addsub(acc, wide, 0, false);
  EXPECT_EQ(quib_num_to_text(acc), "01012345678901234567890");
  // Taking away 10^21 - 10 leaves wide + 10, so the borrow clears the leading 1 and subtracting
  // wide afterwards leaves just 10.
  _quib_shift_addsub(acc, nines, 1, true);
  EXPECT_EQ(quib_num_to_text(acc), "00012345678901234567900");
  _quib_shift_addsub(acc, wide, 0, true);
  EXPECT_EQ(quib_num_to_text(acc), "00000000000000000000010");
  quib_num_release(&acc);
}

TEST(ShiftAddSubDeathTest, TooShortAccumulatorAborts) {
  Num big("123456");
  quib_num *acc = quib_num_new(4, 0);
  // Six digits at shift 0 don't fit in four. The abort happens in a child process, so acc is still
  // valid here and has to be released.
  EXPECT_DEATH(_quib_shift_addsub(acc, big, 0, false),
               "accum->n_len\\+accum->n_scale >= shift\\+count");
  quib_num_release(&acc);
}

TEST(OutOfMemoryDeathTest, ImpossibleSizeEndsWithTheMessage) {
  // The digit total is more than an int can hold. The pattern is anchored at both ends, so the
  // message must be all that the child writes to its error output.
  EXPECT_EXIT(quib_num_new(INT_MAX, 5), testing::ExitedWithCode(1),
              "^Fatal error: Out of memory for malloc.\n$");
}

}  // namespace
