/*
 * Turns argument text into numbers, sizes, intervals, strings, protocol lists and file contents,
 * handing the value back through a pointer and the outcome as a ParamResult. The signed, unsigned
 * and bounded number parsers are layered on one strict reader, each adding a range test to the one
 * below. Keyword options share lookup tables with the function that lists their words, so both
 * stay in step. The stream readers leave closing to whoever opened the stream. Some parsers write
 * their output before refusing it, so callers must check the result before using the value.
 */
#include "cmdline/tool_paramhlp.h"

#include <strings.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "support/tool_msgs.h"
#include "support/tool_strparse.h"
#include "vorp/escape.h"
#include "vorp/strutil.h"

namespace {

constexpr int64_t kInt32Max = 2147483647;
constexpr int64_t kInt64Max = INT64_MAX;

// Milliseconds per kept fraction digit count, less one.
constexpr int64_t ms_divisors[] = {1, 10, 100, 1000};

// Accepts a number only when it fills the whole text: "12" passes, while "12x" and null do not.
// Base 10 uses the decimal reader and any other base the octal one. `val` is written only on
// success.
int getnum(int64_t *val, const char *str, int base) {
  if (!str) return PARAM_NOT_A_NUMBER;
  bool negative = false;
  // Only decimal text may carry a sign. The limit applies to the digits after it, so the range is
  // -2147483647 to 2147483647 and negating cannot overflow.
  if (base == 10 && *str == '-') {
    negative = true;
    ++str;
  }
  int64_t num;
  int rc =
      base == 10 ? vorpx_str_number(&str, &num, kInt32Max) : vorpx_str_octal(&str, &num, kInt32Max);
  if (rc || *str) return PARAM_NOT_A_NUMBER;
  *val = negative ? -num : num;
  return PARAM_OK;
}

}  // namespace

int str2num(int32_t *val, const char *str) {
  int64_t num;
  int rc = getnum(&num, str, 10);
  // The narrowing loses nothing, because getnum has already limited the value to 32 bits.
  if (!rc) *val = static_cast<int32_t>(num);
  return rc;
}

// A negative number is written before it is refused: "-5" leaves -5 in `val` and returns
// PARAM_NEGATIVE_NUMBER.
int str2unum(int32_t *val, const char *str) {
  int rc = str2num(val, str);
  if (rc) return rc;
  return *val < 0 ? PARAM_NEGATIVE_NUMBER : PARAM_OK;
}

// `max` itself is allowed. A number above it is refused but has already been stored.
int str2unummax(int32_t *val, const char *str, int32_t max) {
  int rc = str2unum(val, str);
  if (rc) return rc;
  return *val > max ? PARAM_NUMBER_TOO_LARGE : PARAM_OK;
}

// Reads octal text, so "644" gives 420. With a `max` of 511, "1000" gives 512 and is too large,
// though still stored. Text beyond 32 bits already fails in getnum and is reported as not a
// number.
int oct2nummax(int32_t *val, const char *str, int32_t max) {
  int64_t num;
  if (getnum(&num, str, 8)) return PARAM_NOT_A_NUMBER;
  *val = static_cast<int32_t>(num);
  return num > max ? PARAM_NUMBER_TOO_LARGE : PARAM_OK;
}

// Reads up to the full 64-bit maximum and, unlike getnum, strips no minus sign. Leftover text
// after the digits is refused.
int str2offset(int64_t *val, const char *str) {
  if (!str) return PARAM_NOT_A_NUMBER;
  int64_t num;
  if (vorpx_str_number(&str, &num, kInt64Max) || *str) return PARAM_NOT_A_NUMBER;
  *val = num;
  return PARAM_OK;
}

// Works in integers only. "1.5" gives 1 * 1000 + 5 * 100 / 1 = 1500, and "0.25" gives 25 * 100 /
// 10 = 250. With the whole seconds capped at 2147482, the largest result is 2147482999, which
// still fits.
int secs2ms(int32_t *val, const char *str) {
  if (!str) return PARAM_NOT_A_NUMBER;
  const char *p = str;
  int64_t secs;
  // The largest whole count whose milliseconds still fit 32 bits.
  if (vorpx_str_number(&p, &secs, 2147482)) return PARAM_NOT_A_NUMBER;
  int64_t frac_ms = 0;
  if (*p == '.') {
    ++p;
    const char *start = p;
    int64_t frac;
    if (vorpx_str_number(&p, &frac, kInt64Max)) return PARAM_NUMBER_TOO_LARGE;
    // The digit count keeps leading zeros that the number itself loses: "05" and "5" both read as
    // 5 but stand for 50 and 500 milliseconds.
    size_t digits = static_cast<size_t>(p - start);
    // Drops digits too fine to matter. "1.23456" keeps 2345 with four digits, and 2345 * 100 /
    // 1000 adds 234 milliseconds, cut off rather than rounded.
    while (digits > 4 || frac > 21474836) {
      frac /= 10;
      --digits;
    }
    frac_ms = frac * 100 / ms_divisors[digits - 1];
  }
  *val = static_cast<int32_t>(secs * 1000 + frac_ms);
  return PARAM_OK;
}

int str2size(GlobalSettings *global, const char *str, const char *name, int64_t *val) {
  // Null is read as empty text, which then fails as an invalid number with a warning.
  const char *p = str ? str : "";
  int64_t num;
  if (vorpx_str_number(&p, &num, kInt64Max)) {
    warnf(global, "invalid number specified for %s", name);
    return PARAM_BAD_USE;
  }
  if (!*p) {
    *val = num;
    return PARAM_OK;
  }
  int64_t mult = 0;
  int64_t limit = 0;
  // Only a single letter can be a unit, in either case. "10k" gives 10240, while "10KB" leaves
  // `mult` at 0 and is reported as an unsupported unit.
  if (!p[1]) {
    // The cast matters because toupper is undefined for negative values other than EOF, and plain
    // char may be signed.
    switch (std::toupper(static_cast<unsigned char>(*p))) {
      case 'B':
        mult = 1;
        limit = kInt64Max;
        break;
      case 'K':
        mult = int64_t{1} << 10;
        // Each limit is 2^63 divided by its multiplier, here 2^53 for 2^10, so a count below it
        // cannot overflow the product. A new unit needs a limit worked out the same way.
        limit = int64_t{1} << 53;
        break;
      case 'M':
        mult = int64_t{1} << 20;
        limit = int64_t{1} << 43;
        break;
      case 'G':
        mult = int64_t{1} << 30;
        limit = int64_t{1} << 33;
        break;
      default: break;
    }
  }
  if (!mult) {
    warnf(global, "unsupported %s unit. Use G, M, K or B", name);
    return PARAM_BAD_USE;
  }
  // Plain bytes skip the test, as multiplying by 1 cannot overflow and the 64-bit maximum itself
  // is allowed.
  if (mult > 1 && num >= limit) return PARAM_NUMBER_TOO_LARGE;
  *val = num * mult;
  return PARAM_OK;
}

// Divides a period by a count. "2/s" gives 1000 / 2 = 500 ms, "3/5m" gives 300000 / 3 = 100000 ms,
// and a bare "10" gives 3600000 / 10 = 360000 ms.
int parse_rate(GlobalSettings *global, const char *str) {
  if (!str) return PARAM_MISSING_ARGUMENT;
  const char *slash = std::strchr(str, '/');
  size_t numlen = slash ? static_cast<size_t>(slash - str) : std::strlen(str);
  // Leaves room for the terminator in the 26-byte buffer below; the two sizes must change
  // together.
  if (numlen >= 26) return PARAM_NUMBER_TOO_LARGE;
  char count_text[26];
  std::memcpy(count_text, str, numlen);
  count_text[numlen] = '\0';
  int32_t count;
  int rc = str2unum(&count, count_text);
  if (rc) return rc;
  // A zero count would divide by zero at the end.
  if (count < 1) return PARAM_BAD_USE;

  int64_t period = 3600000;  // an hour when no unit is given
  if (slash) {
    const char *p = slash + 1;
    int64_t mult;
    // The multiplier is optional: "/s" means the same as "/1s".
    if (vorpx_str_number(&p, &mult, kInt64Max)) mult = 1;
    int64_t unit_ms;
    bool bad_unit = false;
    switch (*p) {
      case 's': unit_ms = 1000; break;
      case 'm': unit_ms = 60000; break;
      case 'h': unit_ms = 3600000; break;
      case 'd': unit_ms = 86400000; break;
      default:
        errorf(global, "unsupported --rate unit");
        // The error return waits until after the size test. The hour set here keeps that test's
        // divisor valid in the meantime.
        bad_unit = true;
        unit_ms = 3600000;
        break;
    }
    // Dividing avoids overflow in the product. The period has to fit 32 bits: 24 days pass, 25
    // days do not.
    if (mult > kInt32Max / unit_ms) {
      errorf(global, "too large --rate unit");
      return PARAM_NUMBER_TOO_LARGE;
    }
    if (bad_unit) return PARAM_BAD_USE;
    period = mult * unit_ms;
  }
  // Such a division would round down to an interval of 0 ms. "1000/s" is the fastest rate for a
  // second; "1001/s" is refused.
  if (period < count) return PARAM_NUMBER_TOO_LARGE;
  global->rate_interval_ms = period / count;
  return PARAM_OK;
}

int copy_argument(OptString *field, const char *str, bool allow_empty) {
  // Cleared before the checks, so a refused argument leaves no value behind. `str` must therefore
  // not point into the field's own text.
  field->reset();
  if (!str) return PARAM_MISSING_ARGUMENT;
  if (!allow_empty && !*str) return PARAM_BLANK_ARGUMENT;
  field->emplace(str);
  return PARAM_OK;
}

// Leaves `pass` alone unless a non-empty passphrase is found. Null or empty text only clears the
// certificate.
void split_cert_pass(const char *str, OptString *cert, OptString *pass) {
  if (!str || !*str) {
    cert->reset();
    return;
  }
  // PKCS#11 URIs contain colons of their own, so they are taken whole. So is text with neither a
  // colon nor a backslash.
  if (!strncasecmp(str, "pkcs11:", 7) || !std::strpbrk(str, ":\\")) {
    cert->emplace(str);
    return;
  }
  std::string name;
  const char *p = str;
  // Ends at the first unescaped colon: "a\:b:secret" gives the name "a:b" and the passphrase
  // "secret". A backslash before any other character stays in the name.
  for (; *p && *p != ':'; ++p) {
    if (*p == '\\' && (p[1] == ':' || p[1] == '\\')) {
      ++p;  // an escaped colon or backslash stands for itself
    }
    name += *p;
  }
  cert->emplace(std::move(name));
  // The passphrase is taken as it stands, so later colons and backslashes belong to it.
  if (*p == ':' && p[1]) pass->emplace(p + 1);
}

int add2list(StringList *list, const char *str) {
  list->emplace_back(str ? str : "");
  return PARAM_OK;
}

const char *const redirect_default_protocols[] = {"http", "https", "ftp", "ftps", nullptr};

// Applies the items from left to right to a set that begins as `start`. "-all,https" empties the
// set and then adds https, "=ftp" replaces everything before it, and a name without a sign is
// added.
int proto2num(ToolConfig *config, const char *const *start, OptString *field, const char *str) {
  if (!str) return PARAM_MISSING_ARGUMENT;
  // Protocol texts are the library's own, so equality is by pointer.
  std::vector<const char *> set;
  auto has = [&set](const char *tok) {
    return std::find(set.begin(), set.end(), tok) != set.end();
  };
  auto set_all = [&set]() {
    set.clear();
    for (const char *const *p = built_in_protos; *p; ++p) set.push_back(*p);
  };
  // A null `start` means an empty set. Names that proto_token does not know are dropped silently
  // here, unlike those the user typed.
  for (const char *const *p = start; p && *p; ++p) {
    const char *tok = proto_token(*p);
    if (tok && !has(tok)) set.push_back(tok);
  }
  const char *p = str;
  while (*p) {
    const char *end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    std::string_view item(p, static_cast<size_t>(end - p));
    p = *end ? end + 1 : end;
    if (item.empty()) continue;
    enum { ADD, REMOVE, SET } action = ADD;
    switch (item[0]) {
      case '-':
        action = REMOVE;
        item.remove_prefix(1);
        break;
      case '=':
        action = SET;
        item.remove_prefix(1);
        break;
      case '+':
        action = ADD;
        item.remove_prefix(1);
        break;
      default: break;
    }
    if (item.size() == 3 && !strncasecmp(item.data(), "all", 3)) {
      if (action == REMOVE)
        set.clear();
      else
        set_all();
      continue;
    }
    // The item is a slice of the list without a terminator, so it is copied before proto_token can
    // take it as a C string.
    char name[32];
    size_t n = std::min(item.size(), sizeof(name) - 1);
    std::memcpy(name, item.data(), n);
    name[n] = '\0';
    const char *tok = proto_token(name);
    if (!tok) {
      // "=" with an unknown name still discards the earlier set, so the protocols it meant to
      // replace do not stay enabled.
      if (action == SET) set.clear();
      warnf(config->global, "unrecognized protocol '%s'", name);
      continue;
    }
    switch (action) {
      case REMOVE: {
        auto it = std::find(set.begin(), set.end(), tok);
        // Overwriting with the last entry loses the order, which is harmless as the set is sorted
        // before it is joined.
        if (it != set.end()) {
          *it = set.back();
          set.pop_back();
        }
        break;
      }
      case SET:
        set.clear();
        set.push_back(tok);
        break;
      case ADD:
        if (!has(tok)) set.push_back(tok);
        break;
    }
  }
  std::sort(set.begin(), set.end(),
            [](const char *a, const char *b) { return strcasecmp(a, b) < 0; });
  std::string joined;
  for (const char *tok : set) {
    if (!joined.empty()) joined += ',';
    joined += tok;
  }
  if (joined.size() >= 704) return PARAM_OUT_OF_MEMORY;
  // An empty set is stored as empty text, not as a missing value, so "-all" stays distinct from an
  // option never given.
  field->emplace(std::move(joined));
  return PARAM_OK;
}

int check_protocol(const char *str) {
  if (!str) return PARAM_MISSING_ARGUMENT;
  return proto_token(str) ? PARAM_OK : PARAM_UNKNOWN_PROTOCOL;
}

namespace {

struct Keyword {
  const char *name;
  int32_t value;
};

constexpr Keyword kFtpMethods[] = {{"multicwd", 1}, {"nocwd", 2}, {"singlecwd", 3}};
constexpr Keyword kCccModes[] = {{"passive", 1}, {"active", 2}};
constexpr Keyword kDelegations[] = {{"none", 0}, {"policy", 1}, {"always", 2}};
// Each value is the matching tls_version number times 65536: "1.2" is 6 * 65536 = 393216.
constexpr Keyword kTlsMax[] = {
    {"default", 65536}, {"1.0", 262144}, {"1.1", 327680}, {"1.2", 393216}, {"1.3", 458752}};

// Matches without regard to case and never fails: null or unknown text gives a warning and
// `fallback`. `warning` must hold exactly one %s, and `count` must not exceed the table.
int32_t keyword(ToolConfig *config, const char *str, const Keyword *table, size_t count,
                int32_t fallback, const char *warning) {
  for (size_t i = 0; str && i < count; ++i) {
    if (!strcasecmp(str, table[i].name)) return table[i].value;
  }
  warnf(config->global, warning, str ? str : "");
  return fallback;
}

}  // namespace

// The row count is written out here and in the two functions below, so adding a word to a table
// means raising its count too.
int32_t ftpfilemethod(ToolConfig *config, const char *str) {
  return keyword(config, str, kFtpMethods, 3, 1, "unrecognized ftp file method '%s', using default");
}

int32_t ftpcccmethod(ToolConfig *config, const char *str) {
  return keyword(config, str, kCccModes, 2, 1, "unrecognized ftp CCC method '%s', using default");
}

int32_t delegation(ToolConfig *config, const char *str) {
  return keyword(config, str, kDelegations, 3, 0, "unrecognized delegation method '%s', using none");
}

// Stricter than the keyword parsers above: the match is exact, and an unknown word is an error
// with `val` left unchanged.
int str2tls_max(int32_t *val, const char *str) {
  if (!str) return PARAM_MISSING_ARGUMENT;
  for (const Keyword &row : kTlsMax) {
    if (!std::strcmp(str, row.name)) {
      *val = row.value;
      return PARAM_OK;
    }
  }
  return PARAM_BAD_USE;
}

// Callers can count `index` up from 0 until null comes back.
const char *option_keyword(const char *option, size_t index) {
  struct Set {
    const char *option;
    const Keyword *words;
    size_t count;
  };
  static const Set kSets[] = {
      {"ftp-method", kFtpMethods, std::size(kFtpMethods)},
      {"ftp-ssl-ccc-mode", kCccModes, std::size(kCccModes)},
      {"delegation", kDelegations, std::size(kDelegations)},
      {"tls-max", kTlsMax, std::size(kTlsMax)},
  };
  for (const Set &set : kSets) {
    if (option && !std::strcmp(option, set.option))
      return index < set.count ? set.words[index].name : nullptr;
  }
  return nullptr;
}

int file2string(OptString *out, FILE *file) {
  out->reset();
  std::string text;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      char c = block[i];
      if (c != '\r' && c != '\n' && c != '\0') text += c;
    }
    // Checked after each block, so an endless stream is stopped shortly after passing the limit.
    if (text.size() > static_cast<size_t>(kInt32Max)) return PARAM_OUT_OF_MEMORY;
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(file)) return PARAM_READ_FAILED;
  if (!text.empty()) out->emplace(std::move(text));
  return PARAM_OK;
}

int file2memory_range(std::string *out, FILE *file, int64_t first, int64_t last) {
  out->clear();
  int64_t offset = 0;
  // Standard input may be a pipe, so it is read from the start and the unwanted bytes are dropped
  // below. Other streams must support seeking.
  if (first > 0 && file != stdin) {
    if (fseeko(file, static_cast<off_t>(first), SEEK_SET)) return PARAM_READ_FAILED;
    offset = first;
  }
  char block[4096];
  while (offset <= last) {
    size_t n = std::fread(block, 1, sizeof(block), file);
    if (!n) break;
    // Keep the part of this block that lies inside [first, last].
    int64_t block_end = offset + static_cast<int64_t>(n) - 1;
    // For bytes 5000 to 5009 of standard input, the first full block covers 0 to 4095 and adds
    // nothing. The second starts at 4096, so ten bytes are taken from index 904.
    int64_t from = std::max(first, offset);
    int64_t to = std::min(last, block_end);
    if (from <= to) out->append(block + (from - offset), static_cast<size_t>(to - from + 1));
    offset = block_end + 1;
  }
  if (std::ferror(file)) {
    // A partial result is not handed out after a read error.
    out->clear();
    return PARAM_READ_FAILED;
  }
  return PARAM_OK;
}

int file2memory(std::string *out, FILE *file) { return file2memory_range(out, file, 0, kInt64Max); }

// "=" is looked for before "@", so "a=b@c" is the name "a" with the content "b@c", while "a@c"
// reads the file "c". Only the content is encoded; the name is copied as given.
int urlencode_data(GlobalSettings *global, const char *str, std::string *out) {
  out->clear();
  std::string_view text(str ? str : "");
  std::string_view name;
  std::string content;
  bool from_file = false;
  size_t eq = text.find('=');
  size_t at = text.find('@');
  if (eq != std::string_view::npos) {
    name = text.substr(0, eq);
    content.assign(text.substr(eq + 1));
  } else if (at != std::string_view::npos) {
    name = text.substr(0, at);
    std::string file_name(text.substr(at + 1));
    bool is_stdin = file_name == "-";
    FILE *file = is_stdin ? stdin : std::fopen(file_name.c_str(), "rb");
    if (!file) {
      errorf(global, "Failed to open %s", file_name.c_str());
      return PARAM_READ_FAILED;
    }
    int rc = file2memory(&content, file);
    if (!is_stdin) std::fclose(file);
    if (rc) return rc;
    from_file = true;
  } else {
    content.assign(text);
  }
  // An empty file gives nothing at all, not even the name.
  if (from_file && content.empty()) return PARAM_OK;

  char *escaped =
      content.empty() ? vorp_easy_escape("", 0) : vorp_easy_escape(content.data(), content.size());
  if (!escaped) return PARAM_OUT_OF_MEMORY;
  std::string encoded;
  for (const char *p = escaped; *p; ++p) {
    // Turns each encoded blank into "+", so "a%20b" becomes "a+b". The tests run left to right and
    // stop at the terminator, so none reads past the end.
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      encoded += '+';
      p += 2;
    } else {
      encoded += *p;
    }
  }
  // Freed before the size test, so the early return does not leak it.
  vorp_free(escaped);
  constexpr size_t kMaxResult = 524288000;
  if (name.size() + 1 + encoded.size() > kMaxResult) return PARAM_OUT_OF_MEMORY;
  if (!name.empty()) {
    out->assign(name);
    *out += '=';
  }
  *out += encoded;
  return PARAM_OK;
}
