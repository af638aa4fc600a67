#include "support/tool_dynbuf.h"

#include <gtest/gtest.h>

#include <string>

#include "vorp/vorp.h"

TEST(DynBuffer, LimitCountsTheTerminatingNul) {
  DynBuffer b(24);
  EXPECT_EQ(vorpx_dyn_addn(&b, std::string(23, 'x').data(), 23), VORP_OK);
  EXPECT_EQ(vorpx_dyn_len(&b), 23u);
  EXPECT_EQ(vorpx_dyn_ptr(&b)[23], '\0');
  // One byte more overflows and the whole buffer is released.
  EXPECT_EQ(vorpx_dyn_add(&b, "y"), VORP_TOO_LARGE);
  EXPECT_EQ(vorpx_dyn_ptr(&b), nullptr);
  EXPECT_EQ(vorpx_dyn_len(&b), 0u);
  EXPECT_EQ(b.allocated, 0u);
  // It can be refilled from scratch afterwards.
  EXPECT_EQ(vorpx_dyn_add(&b, "again"), VORP_OK);
  EXPECT_STREQ(vorpx_dyn_ptr(&b), "again");
}

TEST(DynBuffer, AllocationSizes) {
  struct Case {
    size_t limit;
    size_t first;
    size_t want_alloc;
  } cases[] = {
      {20, 5, 20},     // limit below 32: the limit at once
      {1000, 5, 32},   // short text: 32
      {1000, 40, 41},  // longer: exactly what is needed
      {1000, 0, 32},   // even an empty append allocates
      {10, 0, 10},
  };
  for (const Case &c : cases) {
    DynBuffer b(c.limit);
    std::string text(c.first, 'a');
    ASSERT_EQ(vorpx_dyn_addn(&b, text.data(), text.size()), VORP_OK) << c.limit << "/" << c.first;
    EXPECT_EQ(b.allocated, c.want_alloc) << c.limit << "/" << c.first;
    ASSERT_NE(vorpx_dyn_ptr(&b), nullptr);
    EXPECT_EQ(std::string(vorpx_dyn_ptr(&b)), text);
  }
}

TEST(DynBuffer, GrowsByDoublingUpToTheLimit) {
  DynBuffer b(1000);
  ASSERT_EQ(vorpx_dyn_addn(&b, std::string(40, 'a').data(), 40), VORP_OK);
  ASSERT_EQ(b.allocated, 41u);
  ASSERT_EQ(vorpx_dyn_addn(&b, std::string(9, 'b').data(), 9), VORP_OK);  // needs 50
  EXPECT_EQ(b.allocated, 82u);

  DynBuffer capped(100);
  ASSERT_EQ(vorpx_dyn_addn(&capped, std::string(60, 'a').data(), 60), VORP_OK);
  ASSERT_EQ(vorpx_dyn_addn(&capped, std::string(39, 'b').data(), 39), VORP_OK);
  EXPECT_EQ(capped.allocated, 100u);  // doubling 61 would pass the limit
  EXPECT_EQ(vorpx_dyn_len(&capped), 99u);
}

TEST(DynBuffer, HugeLengthIsTooLargeNotAWraparound) {
  DynBuffer b(64);
  ASSERT_EQ(vorpx_dyn_add(&b, "abc"), VORP_OK);
  EXPECT_EQ(vorpx_dyn_addn(&b, "x", SIZE_MAX - 1), VORP_TOO_LARGE);
  EXPECT_EQ(vorpx_dyn_ptr(&b), nullptr);
}

TEST(DynBuffer, KeepsEmbeddedNulBytes) {
  DynBuffer b(100);
  ASSERT_EQ(vorpx_dyn_addn(&b, "a\0b", 3), VORP_OK);
  ASSERT_EQ(vorpx_dyn_addf(&b, "%d-%s", 42, "z"), VORP_OK);
  EXPECT_EQ(std::string(vorpx_dyn_ptr(&b), vorpx_dyn_len(&b)), std::string("a\0b42-z", 7));
}

TEST(DynBuffer, FormattedAppendRespectsTheLimit) {
  DynBuffer b(8);
  EXPECT_EQ(vorpx_dyn_addf(&b, "%s", "12345678"), VORP_TOO_LARGE);
  EXPECT_EQ(vorpx_dyn_ptr(&b), nullptr);
}

TEST(DynBuffer, ResetAndSetlen) {
  DynBuffer b(100);
  vorpx_dyn_reset(&b);  // never allocated: nothing happens
  EXPECT_EQ(vorpx_dyn_ptr(&b), nullptr);

  ASSERT_EQ(vorpx_dyn_add(&b, "hello"), VORP_OK);
  EXPECT_EQ(vorpx_dyn_setlen(&b, 5), VORP_OK);
  EXPECT_EQ(vorpx_dyn_setlen(&b, 6), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_STREQ(vorpx_dyn_ptr(&b), "hello");
  EXPECT_EQ(vorpx_dyn_setlen(&b, 2), VORP_OK);
  EXPECT_STREQ(vorpx_dyn_ptr(&b), "he");

  size_t alloc = b.allocated;
  vorpx_dyn_reset(&b);
  EXPECT_STREQ(vorpx_dyn_ptr(&b), "");
  EXPECT_EQ(b.allocated, alloc);  // the allocation is kept

  vorpx_dyn_free(&b);
  vorpx_dyn_free(&b);  // idempotent
  EXPECT_EQ(b.limit, 100u);
  EXPECT_EQ(vorpx_dyn_ptr(&b), nullptr);
}
