// Powers of a base for conversions that split long numbers in halves.
#pragma once

#include <cstdint>
#include <vector>

#include "number/held.h"
#include "number/number.h"

// Powers base^(leaf * 2^k) as numbers, made once per conversion.
class base_powers {
 public:
  base_powers(uint64_t base, int leaf) : base_(base), leaf_(leaf) {}
  base_powers(const base_powers &) = delete;
  base_powers &operator=(const base_powers &) = delete;
  ~base_powers() {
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
  uint64_t base() const { return base_; }
  int leaf() const { return leaf_; }

 private:
  uint64_t base_;
  int leaf_;
  std::vector<quib_num *> powers_;
};
