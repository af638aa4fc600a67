// The place form of the latest product by a short factor, kept so that a
// loop multiplying one long number by small factors (f *= i) need not read
// its digits back every time. Records are not changed after an operation
// has returned them, so the form stays right while its record lives; the
// record functions drop it when that record is freed or written to.
#pragma once

struct quib_num;

// The record whose digits the kept places describe, or null.
extern const quib_num *short_product_owner;

// Frees the kept places (they are as long as their number).
void short_product_drop();

inline void short_product_forget(const quib_num *num) {
  if (num == short_product_owner) short_product_drop();
}

// A plus integer record of `length` digits whose digits are not set: for
// results whose every digit is written before anything reads them.
quib_num *quib_num_new_for_overwrite(int length);
