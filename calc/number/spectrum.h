// Operands that take part in many long products in a row (the powers of a
// conversion, a divisor and its reciprocal across the blocks of a quotient)
// are pinned: while the pin lasts, the transform keeps their spectra and
// each product transforms only its other operand. A pin names the operand
// by its storage, which must stay alive and unchanged until the pin goes.
#pragma once

#include <cstddef>

class spectrum_pin {
 public:
  // `data` is a run of decimal digits (count digits) or of binary limbs
  // (count limbs); pins of the same run nest.
  spectrum_pin(const void *data, size_t count);
  ~spectrum_pin();
  spectrum_pin(const spectrum_pin &) = delete;
  spectrum_pin &operator=(const spectrum_pin &) = delete;

 private:
  const void *data_;
  size_t count_;
};

// Bytes of spectra kept for pinned operands now (for tests and benches).
size_t pinned_spectrum_bytes();
