// Small helpers shared by the number library's tests.
#pragma once

#include <string>
#include <vector>

#include "number/number.h"
#include "number/number_hooks.h"

// Owns one reference to a number.
struct Num {
  quib_num *p = nullptr;
  Num() { quib_num_init_constants(); }
  // Decimal text with all its fraction digits kept.
  explicit Num(const std::string &text) : Num() { quib_num_from_text(&p, text.c_str(), 1 << 30); }
  Num(const Num &) = delete;
  Num &operator=(const Num &) = delete;
  ~Num() { quib_num_release(&p); }
  quib_num **slot() { return &p; }
  operator quib_num *() const { return p; }
  quib_num *operator->() const { return p; }
};

inline std::string &sink_text() {
  static std::string text;
  return text;
}
inline void sink_char(int ch) { sink_text() += static_cast<char>(ch); }

// What print_number writes for the number in the base.
inline std::string printed(const quib_num *num, int base = 10) {
  sink_text().clear();
  print_number(num, base, sink_char);
  return sink_text();
}

// Records the library's run-time messages while alive.
struct CapturedMessages {
  static std::vector<std::string> &errors() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string> &warnings() {
    static std::vector<std::string> v;
    return v;
  }
  quib_number_hooks saved = number_hooks;
  CapturedMessages() {
    errors().clear();
    warnings().clear();
    number_hooks.runtime_error = [](const char *m) { errors().push_back(m); };
    number_hooks.runtime_warning = [](const char *m) { warnings().push_back(m); };
  }
  ~CapturedMessages() { number_hooks = saved; }
};
