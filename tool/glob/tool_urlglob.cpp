/*
 * Expands URL patterns with sets such as {a,b} and ranges such as [1-9:2] into one URL after
 * another. glob_url has Parser cut the pattern into pieces and multiply their value counts;
 * glob_next_url then joins the current values and steps the pieces like an odometer.
 * glob_match_url puts those same current values into a file name template, so it belongs between
 * one glob_next_url call and the next. The UrlGlob holds the position of each piece until
 * glob_cleanup releases it.
 */
#include "glob/tool_urlglob.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/tool_dynbuf.h"
#include "support/tool_strparse.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace {

constexpr int kBadPattern = VORP_URL_MALFORMAT;  // 3
constexpr int kNoMemory = VORP_OUT_OF_MEMORY;    // 27
constexpr size_t kIpv6TestMax = 128;
constexpr size_t kTemplateLimit = 10240;

struct Parser {
  UrlGlob *glob;
  const char *start;  // the whole pattern, for positions
  const char *p;      // cursor
  int64_t amount = 1;
  int globs = 0;  // real globs seen so far

  // Positions count from 1, which leaves 0 free to mean that a message has no position.
  size_t pos(const char *at) const { return static_cast<size_t>(at - start) + 1; }

  int fail(const char *msg, size_t position) {
    glob->error = msg;
    glob->error_pos = position;
    return kBadPattern;
  }

  // Multiplies by the number of values of a range.
  bool multiply_range(int64_t span, int64_t step) {
    // Counts both ends: [1-10:3] has 9 / 3 + 1 = 4 values, 1, 4, 7 and 10. Callers must have ruled
    // out a step of 0.
    int64_t steps = span / step;
    return steps < INT64_MAX && multiply(steps + 1);
  }

  bool multiply(int64_t factor) {
    // The division tests for overflow before multiplying, since signed overflow is undefined; a
    // factor of 0 must skip it.
    if (factor && amount > INT64_MAX / factor) return false;
    amount *= factor;
    return true;
  }

  // "[" that is an IPv6 address literal or "[]" is plain text; returns the
  // length to copy, or 0 when it starts a range.
  size_t literal_bracket(const char *at) const {
    if (at[1] == ']') return 2;
    const char *close = std::strchr(at, ']');
    if (!close) return 0;
    size_t len = static_cast<size_t>(close - at) + 1;
    if (len >= kIpv6TestMax) return 0;
    std::string text(at, len);
    VorpUrl *u = vorp_url();
    if (!u) return 0;
    bool ok = vorp_url_set(u, VORP_UPART_URL, text.c_str(), VORP_UF_GUESS_SCHEME) == VORP_URL_OK;
    vorp_url_cleanup(u);
    return ok ? len : 0;
  }

  // Fixed text becomes a set of one element, so stepping and joining need no special case. Its
  // index of -1 keeps it out of the #1, #2 numbering.
  int literal(GlobPattern *pat) {
    std::string text;
    while (*p && *p != '{') {
      if (*p == '[') {
        size_t len = literal_bracket(p);
        if (!len) break;
        text.append(p, len);
        p += len;
        continue;
      }
      if (*p == ']' || *p == '}') return fail("unmatched close brace/bracket", pos(p));
      // Here a backslash escapes just the four glob characters: \[ gives [, while \x keeps its
      // backslash. p[1] is tested first because strchr would also find the ending null.
      if (*p == '\\' && p[1] && std::strchr("[]{}", p[1])) ++p;
      text.push_back(*p++);
    }
    if (!text.empty()) {
      pat->kind = GLOB_SET;
      pat->glob_index = -1;
      pat->set.elements.push_back(std::move(text));
    }
    return 0;
  }

  // Empty elements are allowed beside a comma, so {a,,b} has three values, but {} is refused.
  int set(GlobPattern *pat) {
    const char *open = p++;
    pat->kind = GLOB_SET;
    pat->glob_index = globs++;
    std::string element;
    for (;;) {
      char c = *p;
      if (!c) return fail("unmatched brace", pos(open));
      if (c == '{' || c == '[') return fail("nested brace", pos(p));
      if (c == ']') return fail("unexpected close bracket", pos(p));
      if (c == '}' && p == open + 1) return fail("empty string within braces", pos(p));
      if (c == ',' || c == '}') {
        pat->set.elements.push_back(std::move(element));
        element.clear();
        ++p;
        if (c == '}') break;
        continue;
      }
      if (c == '\\') {
        ++p;  // the next character is taken as it is
        // A backslash at the very end goes back to the top of the loop, which reports the
        // unmatched brace and does not read past the end.
        if (!*p) continue;
      }
      element.push_back(*p++);
    }
    if (!multiply(static_cast<int64_t>(pat->set.elements.size()))) {
      return fail("range overflow", 0);
    }
    return 0;
  }

  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  int char_range(GlobPattern *pat) {
    const char *q = p;  // at the first letter
    char first = q[0];
    bool form = false;
    int64_t step = 1;
    if (q[1] == '-' && q[2] && (q[3] == ']' || q[3] == ':')) {
      char last = q[2];
      q += 3;
      if (*q == ':') {
        ++q;
        if (vorpx_str_number(&q, &step, 256)) step = 0;
        if (*q == ']') {
          ++q;
          form = true;
        } else {
          step = 0;
        }
      } else {
        ++q;
        form = true;
      }
      pat->ascii.last = last;
    }
    p = q;
    char last = pat->ascii.last;
    // [a-z:2] passes, with 2 <= 25. A single-letter range such as [a-a] needs step 1, and a
    // falling one such as [z-a] is refused.
    bool good = form && step != 0 &&
                ((first == last && step == 1) ||
                 (first < last && step <= last - first && last - first <= 25));
    if (!good) return fail("bad range", pos(p));
    pat->kind = GLOB_ASCII;
    pat->ascii.first = pat->ascii.current = first;
    pat->ascii.step = static_cast<int>(step);
    if (!multiply_range(last - first, step)) return fail("range overflow", pos(p));
    return 0;
  }

  int num_range(GlobPattern *pat) {
    const char *q = p;
    int pad = 0;
    // A leading zero fixes the width: [001-100] gives a pad of 3 and so 001, 002 and on to 100.
    // [1-100] is not padded.
    if (*q == '0') {
      for (const char *d = q; is_digit(*d); ++d) ++pad;
    }
    int64_t first = 0, last = 0, step = 0;
    // The helpers return nonzero on failure. step ends up as 0 unless the closing bracket was
    // read, so text that breaks off at any point becomes a bad range.
    if (!vorpx_str_number(&q, &first, INT64_MAX) && !vorpx_str_single(&q, '-')) {
      vorpx_str_passblanks(&q);
      if (!vorpx_str_number(&q, &last, INT64_MAX)) {
        if (!vorpx_str_single(&q, ']')) {
          step = 1;
        } else if (!vorpx_str_single(&q, ':')) {
          if (vorpx_str_number(&q, &step, INT64_MAX) || vorpx_str_single(&q, ']')) step = 0;
        }
      }
    }
    p = q;
    bool good =
        step != 0 && ((first == last && step == 1) || (first < last && step <= last - first));
    if (!good) return fail("bad range", pos(p));
    pat->kind = GLOB_NUM;
    pat->num.first = pat->num.current = first;
    pat->num.last = last;
    pat->num.step = step;
    pat->num.pad = pad;
    if (!multiply_range(last - first, step)) return fail("range overflow", pos(p));
    return 0;
  }

  int range(GlobPattern *pat) {
    ++p;  // the "["
    pat->glob_index = globs++;
    if (is_letter(*p)) return char_range(pat);
    if (is_digit(*p)) return num_range(pat);
    return fail("bad range specification", pos(p));
  }

  int run() {
    while (*p) {
      if (glob->patterns.size() <= glob->count) glob->patterns.emplace_back();
      // Taken anew for each piece, because emplace_back can move the elements.
      GlobPattern *pat = &glob->patterns[glob->count];
      int rc;
      if (*p == '{') {
        rc = set(pat);
      } else if (*p == '[' && !literal_bracket(p)) {
        rc = range(pat);
      } else {
        rc = literal(pat);
      }
      if (rc) return rc;
      // The count rises before the test, so a pattern that reaches kGlobMaxPieces pieces already
      // fails.
      if (++glob->count >= kGlobMaxPieces) return fail("too many globs", pos(p));
    }
    return 0;
  }
};

void print_error(FILE *error, const UrlGlob *glob, const char *pattern, int rc) {
  if (!error) return;
  char text[512];
  if (glob->error_pos) {
    // The caret line is padded by position less one: position 5 gives four blanks, which puts the
    // mark under the fifth character.
    std::snprintf(text, sizeof(text), "%s in URL position %zu:\n%s\n%*s^", glob->error,
                  glob->error_pos, pattern, static_cast<int>(glob->error_pos) - 1, " ");
  } else {
    std::snprintf(text, sizeof(text), "%s", glob->error ? glob->error : "out of memory");
  }
  std::fprintf(error, "vorp: (%d) %s\n", rc, text);
}

// Appends the current value of one piece; false when memory runs out.
void append_value(std::string *out, const GlobPattern &pat) {
  switch (pat.kind) {
    case GLOB_SET:
      if (!pat.set.elements.empty()) *out += pat.set.elements[pat.set.index];
      break;
    case GLOB_ASCII: out->push_back(pat.ascii.current); break;
    case GLOB_NUM: {
      char digits[32];
      std::snprintf(digits, sizeof(digits), "%0*lld", pat.num.pad,
                    static_cast<long long>(pat.num.current));
      *out += digits;
      break;
    }
  }
}

char *dup_text(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Steps one piece; true when it wrapped back to its start.
bool step_piece(GlobPattern *pat) {
  switch (pat->kind) {
    case GLOB_SET:
      if (++pat->set.index < static_cast<int64_t>(pat->set.elements.size())) return false;
      pat->set.index = 0;
      return true;
    case GLOB_ASCII: {
      // The sum is an int because it may not fit in a char, as with 'z' plus 25.
      int next = pat->ascii.current + pat->ascii.step;
      if (next <= pat->ascii.last) {
        pat->ascii.current = static_cast<char>(next);
        return false;
      }
      pat->ascii.current = pat->ascii.first;
      return true;
    }
    case GLOB_NUM:
      // step <= last - first, so this cannot overflow past INT64_MAX
      if (pat->num.current <= pat->num.last - pat->num.step) {
        pat->num.current += pat->num.step;
        return false;
      }
      pat->num.current = pat->num.first;
      return true;
  }
  return true;
}

}  // namespace

int glob_url(UrlGlob **glob, const char *url, int64_t *urlnum, FILE *error) {
  *glob = nullptr;
  *urlnum = 1;
  UrlGlob *g = new (std::nothrow) UrlGlob;
  if (!g) {
    if (error) std::fprintf(error, "vorp: (%d) %s\n", kNoMemory, "out of memory");
    return kNoMemory;
  }
  int rc;
  int64_t amount = 1;
  try {
    g->pattern_length = static_cast<unsigned>(std::strlen(url));
    g->buffer.reserve(g->pattern_length + 1);
    Parser parser{g, url, url};
    rc = parser.run();
    amount = parser.amount;
  } catch (const std::bad_alloc &) {
    g->error = "out of memory";
    g->error_pos = 0;
    rc = kNoMemory;
  }
  if (rc) {
    print_error(error, g, url, rc);
    delete g;
    return rc;
  }
  *glob = g;
  *urlnum = amount;
  return 0;
}

int glob_next_url(char **globbed, UrlGlob *glob) {
  *globbed = nullptr;
  // The first call takes the starting values; later calls step before joining.
  if (!glob->started) {
    glob->started = true;
  } else {
    bool carry = true;
    // Steps the last piece and moves left just while a piece wraps, so {a,b}[1-2] gives a1, a2,
    // b1, b2.
    for (unsigned i = glob->count; carry && i > 0; --i) carry = step_piece(&glob->patterns[i - 1]);
    // The end is reported as 0 with a null text. The pieces are back at their start by then, so
    // the caller must stop here.
    if (carry) return 0;  // every combination has been produced
  }
  try {
    glob->buffer.clear();
    for (unsigned i = 0; i < glob->count; ++i) append_value(&glob->buffer, glob->patterns[i]);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  *globbed = dup_text(glob->buffer);
  return *globbed ? 0 : kNoMemory;
}

int glob_match_url(char **output, const char *filename, UrlGlob *glob) {
  *output = nullptr;
  DynBuffer out(kTemplateLimit);
  const char *p = filename;
  while (*p) {
    int rc;
    if (*p == '#' && p[1] >= '0' && p[1] <= '9') {
      const char *q = p + 1;
      int64_t n = 0;
      const GlobPattern *found = nullptr;
      // #0, or a number above the piece count, finds nothing; then just the # is copied, and its
      // digits follow as ordinary text.
      if (!vorpx_str_number(&q, &n, glob->count) && n >= 1) {
        for (unsigned i = 0; i < glob->count; ++i) {
          if (glob->patterns[i].glob_index == n - 1) {
            found = &glob->patterns[i];
            break;
          }
        }
      }
      if (found) {
        std::string value;
        try {
          append_value(&value, *found);
        } catch (const std::bad_alloc &) {
          return kNoMemory;
        }
        rc = vorpx_dyn_addn(&out, value.data(), value.size());
        p = q;
      } else {
        rc = vorpx_dyn_addn(&out, "#", 1);
        ++p;
      }
    } else {
      rc = vorpx_dyn_addn(&out, p, 1);
      ++p;
    }
    if (rc) return kNoMemory;
  }
  // An empty result uses a literal so that the copy below still has a terminator to take.
  const char *text = out.length ? vorpx_dyn_ptr(&out) : "";
  *output = static_cast<char *>(std::malloc(out.length + 1));
  if (!*output) return kNoMemory;
  std::memcpy(*output, text, out.length + 1);
  return 0;
}

void glob_cleanup(UrlGlob **glob) {
  if (!glob || !*glob) return;
  delete *glob;
  *glob = nullptr;
}
