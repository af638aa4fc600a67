// One reference to a number, released when the holder goes. Numbers made
// inside an operation are held so, so that a fatal exit thrown by an
// installed handler (the fuzz target's) leaves nothing behind.
#pragma once

#include "number/number.h"

struct held_num {
  quib_num *p = nullptr;
  held_num() = default;
  explicit held_num(quib_num *num) : p(num) {}
  held_num(const held_num &) = delete;
  held_num &operator=(const held_num &) = delete;
  ~held_num() { quib_num_release(&p); }
  operator quib_num *() const { return p; }
  // Reading through the holder reads the digits: they are written first.
  quib_num *operator->() const {
    quib_num_settle(p);
    return p;
  }
  quib_num **operator&() { return &p; }
  // Hands the reference over.
  quib_num *take() {
    quib_num *num = p;
    p = nullptr;
    return num;
  }
};
