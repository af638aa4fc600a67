/*
 * Reads values out of FTP reply texts and writes the arguments of PORT and EPRT. No function keeps
 * state between calls, and a result is either whole and in range or nullopt. Apart from
 * parse_mdtm, which works at fixed offsets, the numeric readers share number_at: it moves the
 * caller's position past the digits it takes, so the next check starts right where the number
 * ended.
 */
#include "proto/ftp/parse.h"

#include <arpa/inet.h>

#include <cstdio>

namespace vorp::ftp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most `max_digits` digits at text[*pos].
std::optional<int64_t> number_at(std::string_view text, size_t *pos, int max_digits) {
  size_t start = *pos;
  int64_t v = 0;
  while (*pos < text.size() && is_digit(text[*pos])) {
    // Tested before the digit is taken, so a number that is too long fails instead of being cut:
    // "2560" with a limit of 3 gives nullopt, not 256. The largest limit used here is 18 digits,
    // which fits in int64_t.
    if (static_cast<int>(*pos - start) == max_digits) return std::nullopt;
    v = v * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return std::nullopt;
  return v;
}

// Six numbers of 0..255 separated by commas, starting at `pos`.
std::optional<HostPort> pasv_at(std::string_view text, size_t pos) {
  int n[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ',') return std::nullopt;
      ++pos;
    }
    auto v = number_at(text, &pos, 3);
    if (!v || *v > 255) return std::nullopt;
    n[i] = static_cast<int>(*v);
  }
  HostPort hp;
  hp.host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
            std::to_string(n[3]);
  // High byte first: "19,137" is 19 * 256 + 137 = 5001.
  hp.port = n[4] * 256 + n[5];
  if (hp.port == 0) return std::nullopt;
  return hp;
}

bool is_ipv4(std::string_view a, unsigned char out[4]) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise. It takes
  // numeric addresses only, so host names fail here.
  std::string s(a);
  return inet_pton(AF_INET, s.c_str(), out) == 1;
}

bool is_ipv6(std::string_view a) {
  unsigned char buf[16];
  std::string s(a);
  return inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. For 1970-01-01 this gives y
  // = 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<HostPort> parse_pasv(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Starts only at the first digit of a run. Otherwise "1234,0,0,1,4,1" would fail at the 1 and
    // then match from the 2 as 234.0.0.1.
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) continue;
    if (auto hp = pasv_at(text, i)) return hp;
  }
  return std::nullopt;
}

std::optional<HostPort> parse_epsv(std::string_view text) {
  size_t open = text.find('(');
  // The shortest valid form, "(|||1|)", has 7 characters; the check also keeps the fixed offsets
  // below within the text.
  if (open == std::string_view::npos || text.size() - open < 7) return std::nullopt;
  char d = text[open + 1];
  // A digit as delimiter could not be told from the digits of the port.
  if (d < 33 || d > 126 || is_digit(d)) return std::nullopt;
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  size_t pos = open + 4;
  auto v = number_at(text, &pos, 5);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  if (pos + 1 >= text.size() || text[pos] != d || text[pos + 1] != ')') return std::nullopt;
  HostPort hp;
  hp.port = static_cast<int>(*v);
  return hp;
}

std::optional<std::string> port_argument(std::string_view address, int port) {
  unsigned char a[4];
  if (port < 1 || port > 65535 || !is_ipv4(address, a)) return std::nullopt;
  char buf[32];
  // The reverse of pasv_at: port 5001 is written as 19,137. The longest result, six times 255 with
  // commas, is 23 characters and fits the buffer.
  std::snprintf(buf, sizeof buf, "%u,%u,%u,%u,%d,%d", a[0], a[1], a[2], a[3], port >> 8, port & 255);
  return std::string(buf);
}

std::optional<std::string> eprt_argument(std::string_view address, int port) {
  unsigned char a[4];
  if (port < 1 || port > 65535) return std::nullopt;
  const char *family = is_ipv4(address, a) ? "1" : is_ipv6(address) ? "2" : nullptr;
  if (!family) return std::nullopt;
  return "|" + std::string(family) + "|" + std::string(address) + "|" + std::to_string(port) + "|";
}

std::optional<std::string> parse_pwd(std::string_view text) {
  size_t pos = text.find('"');
  if (pos == std::string_view::npos) return std::nullopt;
  std::string path;
  for (++pos; pos < text.size(); ++pos) {
    // A quote followed by another stands for one quote, and a single one ends the path: "a""b"
    // yields a"b. Text that runs out before the closing quote gives nullopt.
    if (text[pos] != '"') {
      path += text[pos];
    } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
      path += '"';
      ++pos;
    } else {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<int64_t> parse_size(std::string_view text) {
  size_t pos = 0;
  auto v = number_at(text, &pos, 18);
  if (!v) return std::nullopt;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos != text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_mdtm(std::string_view text) {
  if (text.size() < 14) return std::nullopt;
  for (size_t i = 0; i < 14; ++i)
    if (!is_digit(text[i])) return std::nullopt;
  if (text.size() > 14 && text[14] != '.' && text[14] != ' ') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  if (d > mdays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  // Second 60 is let through for leap seconds; the sum below then lands on the first second of the
  // next minute.
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
         mi * 60 + s;
}

std::optional<int64_t> parse_size_hint(std::string_view text) {
  // Goes on to later brackets, since a file name may hold some too: in "a(1).txt (512 bytes)" the
  // first one fails the " bytes" test and the second gives 512.
  for (size_t open = text.find('('); open != std::string_view::npos; open = text.find('(', open + 1)) {
    size_t pos = open + 1;
    auto v = number_at(text, &pos, 18);
    if (v && text.substr(pos).substr(0, 6) == " bytes") return v;
  }
  return std::nullopt;
}

}  // namespace vorp::ftp
