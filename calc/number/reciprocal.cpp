// Division of long runs by a Newton reciprocal: the reciprocal of the
// divisor is refined at doubling precision with the library's own truncating
// products (which take the transform on long runs), to the divisor's length
// only. The dividend is taken in blocks of that length from the top, like
// digits of a long division: each block's quotient is estimated from the
// reciprocal and made exact by checking the remainder, so one reciprocal
// serves the whole quotient however long it is. Reciprocals are kept for
// a few divisors, as conversions divide by the same powers again and again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "number/digit_words.h"
#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "number/spectrum.h"

namespace {

// A plus number whose digits are run[0..count), `int_digits` of them before
// the point; int_digits <= 0 gives a fraction with -int_digits leading zeros.
quib_num *from_run(const unsigned char *run, int count, int int_digits) {
  if (int_digits >= count) {
    quib_num *n = quib_num_new(int_digits, 0);
    std::memcpy(n->n_digits, run, static_cast<size_t>(count));
    return n;
  }
  int lead = int_digits > 0 ? 0 : -int_digits;
  quib_num *n = quib_num_new(int_digits > 0 ? int_digits : 1, count - int_digits);
  std::memcpy(n->n_digits + (int_digits > 0 ? 0 : 1) + lead, run, static_cast<size_t>(count));
  quib_num_strip_leading_zeros(n);
  return n;
}

void store(quib_num **slot, quib_num *value) {
  quib_num_release(slot);
  *slot = value;
}

// The integer digits alone (a plus number): a copy, where a division by one
// would walk every digit.
void integer_part(quib_num **slot) {
  const quib_num *n = *slot;
  if (n->n_scale == 0) return;
  quib_num *r = quib_num_new(n->n_len, 0);
  std::memcpy(r->n_digits, n->n_digits, static_cast<size_t>(n->n_len));
  store(slot, r);
}

quib_num *refine_reciprocal(const unsigned char *v, int vl, int precision, quib_num *start,
                            int have);

// About 1 / d for d = 0.v[0]v[1]... (v[0] != 0), within 10^-precision.
quib_num *reciprocal(const unsigned char *v, int vl, int precision) {
  // A start of 15 good digits from the leading digits in floating point.
  double top = 0;
  for (int i = 0; i < 17 && i < vl; ++i)
    top += v[i] * [](int k) {
      double p = 1;
      while (k-- > 0) p /= 10;
      return p;
    }(i + 1);
  char text[40];
  std::snprintf(text, sizeof text, "%.14f", 1.0 / top * (1 - 1e-14));
  held_num y;
  quib_num_from_text(&y, text, 14);
  return refine_reciprocal(v, vl, precision, y.take(), 13);
}

// num / 10^shift: the same digits, the point moved left.
quib_num *shifted_right(const quib_num *num, int shift) {
  quib_num_settle(num);
  const int total = num->n_len + num->n_scale;
  const int len = num->n_len - shift;
  const int lead = len < 1 ? 1 - len : 0;
  quib_num *r = quib_num_new(len < 1 ? 1 : len, num->n_scale + shift);
  std::memcpy(r->n_digits + lead, num->n_digits, static_cast<size_t>(total));
  r->n_neg = num->n_neg;
  quib_num_strip_leading_zeros(r);
  return r;
}

// num cut to `scale` fraction digits (shared when it has no more).
quib_num *truncated(const quib_num *num, int scale) {
  quib_num_settle(num);
  if (num->n_scale <= scale) return quib_num_share(const_cast<quib_num *>(num));
  quib_num *r = quib_num_new(num->n_len, scale);
  std::memcpy(r->n_digits, num->n_digits, static_cast<size_t>(num->n_len) + scale);
  r->n_neg = num->n_neg && !quib_num_is_zero(r);
  return r;
}

// y (taken over) is 1 / d within 10^-have; the same within 10^-precision.
// Each step is y += y (1 - d y) on y's good digits only: 1 - d y is tiny,
// so its product with y is taken on its significant digits alone.
quib_num *refine_reciprocal(const unsigned char *v, int vl, int precision, quib_num *start,
                            int have) {
  held_num y{start};
  held_num d, yt, t, c;
  while (have < precision && !number_abandoned()) {
    int p = 2 * have < precision ? 2 * have : precision;
    int cut = p + 4 < vl ? p + 4 : vl;
    store(&d, from_run(v, cut, 0));
    store(&yt, truncated(y, have + 4));
    quib_num_mul(d, yt, &t, p + 4);
    quib_num_sub(quib_one, t, &t, p + 4);
    const int total = t->n_len + t->n_scale;
    int first = 0;
    while (first < total && t->n_digits[first] == 0) ++first;
    if (first == total) {
      store(&y, yt.take());
    } else {
      held_num e{quib_num_view(t->n_digits + first, total - first)};
      quib_num_mul(yt, e, &c, 0);
      store(&c, shifted_right(c, t->n_scale));
      c->n_neg = t->n_neg;
      quib_num_add(yt, c, &c, 0);
      store(&y, truncated(c, p + 2));
    }
    have = p;
  }
  return y.take();
}

// The reciprocals of the latest long divisors, newest last; together at
// most kKeptDigits digits (divisors and reciprocals).
// A reciprocal met again is pinned: it will most likely serve more
// products (a conversion divides by each power many times).
struct kept_reciprocal {
  std::vector<unsigned char> divisor;
  quib_num *y;
  int precision;  // y is 1 / d within 10^-precision
  int uses;
  std::unique_ptr<spectrum_pin> pin;
};

std::unique_ptr<spectrum_pin> pin_of(const quib_num *n) {
  quib_num_settle(n);
  return std::make_unique<spectrum_pin>(
      n->n_digits, static_cast<size_t>(n->n_len) + static_cast<size_t>(n->n_scale));
}

void drop(kept_reciprocal &k) {
  k.pin.reset();  // before the number it names
  quib_num_release(&k.y);
}
constexpr size_t kKeptDigits = size_t{1} << 22;
constexpr size_t kKeptEntries = 24;
// Never destroyed: numbers it holds stay reachable to the end.
std::vector<kept_reciprocal> &kept = *new std::vector<kept_reciprocal>;

size_t kept_size() {
  size_t n = 0;
  for (const kept_reciprocal &k : kept) n += 2 * k.divisor.size();
  return n;
}

constexpr int kGuard = 10;

// Divisors this long or longer take divmod_by_reciprocal: with the
// reciprocal kept, a quotient costs two products (measured against long
// division by places, which is faster below).
constexpr int kDivmodReciprocalDigits = 1500;

kept_reciprocal *kept_of(const unsigned char *v, int v_len) {
  for (size_t i = kept.size(); i-- > 0;) {
    const std::vector<unsigned char> &d = kept[i].divisor;
    if (d.size() == static_cast<size_t>(v_len) && std::memcmp(d.data(), v, d.size()) == 0)
      return &kept[i];
  }
  return nullptr;
}

// Keeps y as the reciprocal of v unless it is too long; `uses` so far.
void keep(const unsigned char *v, int v_len, quib_num *y, int precision, int uses) {
  if (2 * static_cast<size_t>(v_len) > kKeptDigits) return;
  while (!kept.empty() && (kept.size() >= kKeptEntries ||
                           kept_size() + 2 * static_cast<size_t>(v_len) > kKeptDigits)) {
    drop(kept.front());
    kept.erase(kept.begin());
  }
  kept.push_back(
      {std::vector<unsigned char>(v, v + v_len), quib_num_share(y), precision, uses, nullptr});
}

// 1 / d within 10^-need (at most v_len + kGuard digits, which serves every
// block), found again or made (and kept unless it is too long): a reference
// the caller releases. A kept one that is not precise enough is refined.
quib_num *reciprocal_of(const unsigned char *v, int v_len, int need) {
  const int full = v_len + kGuard;
  need = std::min(need, full);
  if (kept_reciprocal *k = kept_of(v, v_len)) {
    if (k->precision < need) {
      held_num y{refine_reciprocal(v, v_len, full, quib_num_share(k->y), k->precision)};
      if (number_abandoned()) return quib_num_share(quib_zero);
      k->pin.reset();  // before the number it names
      quib_num_release(&k->y);
      k->y = y.take();
      k->precision = full;
    }
    if (++k->uses >= 2 && !k->pin) k->pin = pin_of(k->y);
    return quib_num_share(k->y);
  }
  held_num y{reciprocal(v, v_len, full)};
  // An abandoned one means nothing.
  if (number_abandoned()) return quib_num_share(quib_zero);
  keep(v, v_len, y, full, 1);
  return y.take();
}

// A decimal run modulo 2^31 - 1.
uint64_t residue(const unsigned char *run, int count) {
  constexpr uint64_t kPrime = (uint64_t{1} << 31) - 1;
  uint64_t h = 0;
  int i = 0;
  for (; i + 8 <= count; i += 8)  // h * 10^8 + eight digits < 2^58
    h = (h * 100000000u + digit_words::value_of_8(digit_words::load8(run + i))) % kPrime;
  for (; i < count; ++i) h = (h * 10 + run[i]) % kPrime;
  return h;
}

// r = cur - est V from est V modulo M = B^size - 1 (B = 10^digits), a
// wrapped product of about half the full product's length: the estimate
// is within a few units, so |r| < 9 V, far below M / 2, and r is the
// residue of cur - est V nearest to 0. The result is checked modulo
// 2^31 - 1, which no M divides: a residue picked wrongly (had the estimate
// been far off) differs from r by a small multiple of M and fails the
// check. False (r untouched) where the wrapped product does not pay or the
// check fails.
bool wrapped_remainder(const unsigned char *cur, int cl, const quib_num *est,
                       const quib_num *big_v, held_num &r) {
  quib_num_settle(est);
  quib_num_settle(big_v);
  const int el = est->n_len, vl = big_v->n_len;
  if (est->n_neg || quib_num_is_zero(est) || !uses_transform(el, vl)) return false;
  const int digits = (std::min(el, vl) + 5) / 6 < 460000 ? 6 : 5;
  auto places = [digits](int n) { return static_cast<size_t>((n + digits - 1) / digits); };
  auto power_of_two_above = [](size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
  };
  const size_t full = power_of_two_above(places(el) + places(vl));
  const size_t size = power_of_two_above(std::max(places(vl + 3), places(el)));
  if (size >= full) return false;
  std::vector<uint32_t> x(size);
  transform_wrapped_product(est->n_digits, el, big_v->n_digits, vl, size, digits, x.data());
  if (number_abandoned()) return false;
  // cur - x modulo M is cur + (M - x), and M - x is x with every place
  // complemented; cur's places fold onto place k modulo size.
  const uint64_t base = digits == 6 ? 1000000 : 100000;
  std::vector<uint64_t> acc(size);
  for (size_t i = 0; i < size; ++i) acc[i] = base - 1 - x[i];
  size_t k = 0;
  for (int end = cl; end > 0; end -= digits, ++k) {
    uint64_t v = 0;
    for (int i = std::max(0, end - digits); i < end; ++i) v = v * 10 + cur[i];
    acc[k % size] += v;
  }
  uint64_t carry = 0;
  for (size_t i = 0; i < size; ++i) {
    uint64_t v = acc[i] + carry;
    carry = v / base;
    acc[i] = v - carry * base;
  }
  for (size_t i = 0; carry != 0; i = (i + 1) % size) {  // B^size = 1 modulo M
    uint64_t v = acc[i] + carry;
    carry = v / base;
    acc[i] = v - carry * base;
  }
  // The upper half of the residues stands for minus M - acc.
  const bool negative = acc[size - 1] >= base / 2;
  if (negative)
    for (uint64_t &v : acc) v = base - 1 - v;
  const int total = static_cast<int>(size) * digits;
  held_num made{quib_num_new(total, 0)};
  unsigned char *out = made.p->n_digits + total;
  for (size_t i = 0; i < size; ++i) {
    uint64_t v = acc[i];
    for (int d = 0; d < digits; ++d, v /= 10) *--out = static_cast<unsigned char>(v % 10);
  }
  quib_num_strip_leading_zeros(made.p);
  made.p->n_neg = negative && !quib_num_is_zero(made.p) ? 1 : 0;
  // est V + r = cur modulo 2^31 - 1.
  constexpr uint64_t kPrime = (uint64_t{1} << 31) - 1;
  uint64_t rr = residue(made.p->n_digits, made.p->n_len);
  uint64_t lhs = residue(est->n_digits, el) * residue(big_v->n_digits, vl) % kPrime;
  lhs = (lhs + (made.p->n_neg ? kPrime - rr : rr)) % kPrime;
  if (lhs != residue(cur, cl)) return false;
  store(&r.p, made.take());
  return true;
}

// est = floor(cur / V) and r = cur - est V for cur (cl digits, no leading
// zero) below V * 10^block, block at most V's length + kGuard - 2; y is
// 1 / d, V = d * 10^len. False if the estimate could not be made exact.
bool block_quotient(const unsigned char *cur, int cl, int block, const quib_num *y,
                    const quib_num *big_v, held_num &est, held_num &r) {
  quib_num_settle(y);
  quib_num_settle(big_v);
  const int v_len = big_v->n_len;
  // cur / V = (cur / 10^v_len) / d, off by less than one unit with y's
  // guard digits; the remainder check puts it right. Digits of cur past
  // block + kGuard move the estimate by less than that.
  held_num x{from_run(cur, std::min(cl, block + kGuard + 2), cl - v_len)};
  // So are y's digits past block + kGuard: a short block takes a short
  // product.
  held_num yt{truncated(y, block + kGuard + 2)};
  quib_num_mul(x, yt, &est, 0);
  integer_part(&est);
  if (!wrapped_remainder(cur, cl, est, big_v, r)) {
    held_num big_cur{from_run(cur, cl, cl)};
    quib_num_mul(est, big_v, &r, 0);
    quib_num_sub(big_cur, r, &r, 0);
  }
  bool exact = number_abandoned();
  for (int step = 0; step < 8 && !exact; ++step) {
    if (quib_num_is_negative(r)) {
      quib_num_sub(est, quib_one, &est, 0);
      quib_num_add(r, big_v, &r, 0);
    } else if (quib_num_compare(r, big_v) >= 0) {
      quib_num_add(est, quib_one, &est, 0);
      quib_num_sub(r, big_v, &r, 0);
    } else {
      exact = true;
    }
  }
  return exact;
}

}  // namespace

void reciprocal_cache_clear() {
  for (kept_reciprocal &k : kept) drop(k);
  kept.clear();
}

bool divide_by_reciprocal(const unsigned char *u, int u_len, const unsigned char *v, int v_len,
                          unsigned char *q, int q_len) {
  quib_num_init_constants();
  std::memset(q, 0, static_cast<size_t>(q_len));
  while (u_len > 0 && *u == 0) {
    ++u;
    --u_len;
  }
  if (u_len < v_len) return true;
  held_num y{reciprocal_of(v, v_len, v_len + kGuard)};
  held_num big_v{from_run(v, v_len, v_len)};
  // Both serve every block: pinned when there are a few blocks.
  std::unique_ptr<spectrum_pin> pin_y, pin_v;
  if (u_len - v_len + 1 > 2 * v_len) {
    pin_y = pin_of(y);
    pin_v = pin_of(big_v);
  }
  // The remainder so far followed by the next block: below V * 10^block.
  std::vector<unsigned char> cur;
  cur.reserve(2 * static_cast<size_t>(v_len));
  held_num est, r;
  // Quotient blocks of the divisor's length, the first one shorter: the
  // dividend's first v_len - 1 digits come before it.
  const int k = u_len - v_len + 1;
  int first = k % v_len == 0 ? v_len : k % v_len;
  // A first block of a few digits joins the next one: blocks up to v_len +
  // kGuard - 2 digits keep the estimate within a unit.
  if (first <= kGuard - 2 && k > v_len) first += v_len;
  cur.assign(u, u + v_len - 1);
  for (int end = v_len - 1 + first; end <= u_len && !number_abandoned(); end += v_len) {
    const int block = end == v_len - 1 + first ? first : v_len;
    cur.insert(cur.end(), u + end - block, u + end);
    size_t lead = 0;
    while (lead < cur.size() && cur[lead] == 0) ++lead;
    cur.erase(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(lead));
    if (cur.empty()) continue;  // this block's quotient is zero
    const int cl = static_cast<int>(cur.size());
    bool exact = block_quotient(cur.data(), cl, block, y, big_v, est, r);
    if (number_abandoned()) break;
    if (!exact || quib_num_is_negative(est) || est->n_len > block) return false;
    // The block's quotient digits lie under the block's own digits.
    const int at = q_len - (u_len - end) - est->n_len;
    if (!quib_num_is_zero(est)) {
      if (at < 0) return false;
      std::memcpy(q + at, est->n_digits, static_cast<size_t>(est->n_len));
    }
    cur.assign(r->n_digits, r->n_digits + r->n_len);
  }
  return true;
}

void reciprocal_seed_square(const quib_num *small, const quib_num *big, int quotient_digits) {
  quib_num_settle(small);
  quib_num_settle(big);
  if (big->n_len < kDivmodReciprocalDigits || small->n_scale != 0 || big->n_scale != 0 ||
      kept_of(big->n_digits, big->n_len) != nullptr)
    return;
  kept_reciprocal *k = kept_of(small->n_digits, small->n_len);
  if (k == nullptr && small->n_len >= kDivmodReciprocalDigits / 2) {
    // The first of a chain is made from scratch; making it is no use yet.
    held_num made{reciprocal_of(small->n_digits, small->n_len, small->n_len + kGuard)};
    k = kept_of(small->n_digits, small->n_len);
    if (k != nullptr) k->uses = 0;
  }
  if (k == nullptr) return;
  // y = 10^len / V, so that 10^(len_big) / V^2 = y^2 / 10^(2 len - len_big):
  // good to about len + 8 digits as y is to len + kGuard.
  const int len = small->n_len;
  held_num start;
  quib_num_mul(k->y, k->y, &start, 2 * (len + kGuard));
  if (2 * len - big->n_len == 1) {
    held_num tenth;
    quib_num_from_text(&tenth, "0.1", 1);
    quib_num_mul(start, tenth, &start, 2 * (len + kGuard) + 1);
  }
  // Quotients of a few digits need only as many of the reciprocal's.
  const int full = big->n_len + kGuard;
  const int need = quotient_digits > 0 ? std::min(quotient_digits + kGuard, full) : full;
  const int have = std::min(len + kGuard - 2, k->precision - 2);
  held_num y{refine_reciprocal(big->n_digits, big->n_len, need, start.take(), have)};
  if (need < full) store(&y, truncated(y, std::max(need, have) + 2));
  if (!number_abandoned()) keep(big->n_digits, big->n_len, y, std::max(need, have), 0);
}

bool divmod_by_reciprocal(const quib_num *n, const quib_num *d, quib_num **q, quib_num **r) {
  quib_num_settle(n);
  quib_num_settle(d);
  const int v_len = d->n_len;
  if (n->n_scale != 0 || d->n_scale != 0 || n->n_neg || d->n_neg || v_len < kDivmodReciprocalDigits ||
      quib_num_is_zero(d))
    return false;
  const int block = n->n_len - v_len + 1;
  if (block > v_len + kGuard - 2) return false;
  if (block < 1 || quib_num_is_zero(n)) {
    quib_num_release(r);
    *r = quib_num_share(const_cast<quib_num *>(n));
    quib_num_release(q);
    *q = quib_num_share(quib_zero);
    return true;
  }
  held_num y{reciprocal_of(d->n_digits, v_len, block + kGuard)};
  held_num est, rem;
  if (!block_quotient(n->n_digits, n->n_len, block, y, d, est, rem) && !number_abandoned())
    return false;
  store(q, est.take());
  store(r, rem.take());
  return true;
}
