// Products of a long integer by a short factor (a loop doing f *= i) are
// kept in places of 18 decimal digits, and their digit bytes are written
// only when something reads them. In such a loop nothing does, and writing
// the digits cost more than the product itself, every step.
//
// A record kept so has n_digits null and its places in n_buffer; its
// length, scale (0) and sign are right. quib_num_settle (number.h) writes
// its digits; every function that reads the digits of a record it did not
// make calls it first. A missed call reads through a null pointer and
// stops the program instead of printing wrong digits.
//
// After its digits are written a record keeps its places as the "owner"
// until the next such product, so that a loop which also reads its number
// need not read the digits back into places every step. Records are not
// changed after an operation has returned them; the functions that change
// one in place (and release) drop its places first.
#pragma once

#include <cstdint>

struct quib_num;

// Integers this long or longer are multiplied by short factors in places
// (shorter ones cost less written out at once).
constexpr int short_product_min_digits = 64;

// The product of integer x (short_product_min_digits or more digits, any
// sign; the result's sign is the caller's) and factor (1..99999), kept in
// places; null when x is zero or the machine has no 64-by-64-bit products.
quib_num *short_product_pending(const quib_num *x, uint32_t factor);

// The digit-written record whose places are kept, or null.
extern const quib_num *short_product_owner;

// Frees the owner's kept places.
void short_product_drop();

inline void short_product_forget(const quib_num *num) {
  if (num == short_product_owner) short_product_drop();
}

// A plus integer record of `length` digits whose digits are not set: for
// results whose every digit is written before anything reads them.
quib_num *quib_num_new_for_overwrite(int length);
