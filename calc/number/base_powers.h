// Powers of a base for conversions that split long numbers in halves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "number/held.h"
#include "number/number.h"
#include "number/spectrum.h"

// Powers base^(leaf * 2^k) as numbers, made once per conversion.
class base_powers {
 public:
  base_powers(uint64_t base, int leaf) : base_(base), leaf_(leaf) {}
  base_powers(const base_powers &) = delete;
  base_powers &operator=(const base_powers &) = delete;
  ~base_powers() {
    pins_.clear();  // before the numbers they name
    for (quib_num *&p : powers_) quib_num_release(&p);
  }
  // base^(leaf * 2^k).
  const quib_num *at(size_t k) {
    while (powers_.size() <= k) {
      quib_num *p = nullptr;
      if (powers_.empty()) {
        held_num b, e;
        quib_num_from_int(&b, static_cast<long>(base_));
        quib_num_from_int(&e, leaf_);
        quib_num_pow(b, e, &p, 0);
        quib_num_release(&b);
        quib_num_release(&e);
      } else {
        quib_num_mul(powers_.back(), powers_.back(), &p, 0);
      }
      powers_.push_back(p);
    }
    return powers_[k];
  }
  // Powers below k serve many products each: their spectra are kept.
  void pin_below(size_t k) {
    for (size_t j = pins_.size(); j < k; ++j) {
      const quib_num *p = at(j);
      quib_num_settle(p);
      pins_.push_back(std::make_unique<spectrum_pin>(
          p->n_digits, static_cast<size_t>(p->n_len) + static_cast<size_t>(p->n_scale)));
    }
  }
  uint64_t base() const { return base_; }
  int leaf() const { return leaf_; }

 private:
  uint64_t base_;
  int leaf_;
  std::vector<quib_num *> powers_;
  std::vector<std::unique_ptr<spectrum_pin>> pins_;
};
