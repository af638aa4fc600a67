/*
 * Finds a host's login and password in .netrc text, and provides the default path and a bounded
 * file read for getting that text. netrc_lookup works in two passes: it first turns the whole text
 * into a list of entries through Lexer, then picks one by host and login. Because parsing finishes
 * before matching starts, an error near the end of the file wins over a match near its start.
 * Lexer also counts lines, which is where the reported error line comes from.
 */
#include "auth/netrc.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#ifdef VORP_HAVE_IDN2
#include <idn2.h>
#endif

#include "util/ascii.h"

namespace vorp::auth {
namespace {

using ascii::iequals;

// A host name in its ASCII form: an international name written in UTF-8
// and its punycode spelling are the same machine.
std::string ascii_host(std::string_view name) {
  std::string h(name);
#ifdef VORP_HAVE_IDN2
  // The first non-ASCII byte triggers one conversion of the whole name, and the break then leaves
  // the loop, whose iterators are stale once h is reassigned. Pure ASCII names come back
  // unchanged.
  for (unsigned char c : h) {
    if (c < 0x80) continue;
    char *ascii = nullptr;
    int rc = idn2_to_ascii_8z(h.c_str(), &ascii, IDN2_NONTRANSITIONAL);
    // A name refused by the nontransitional rules gets a second try with the transitional ones; if
    // both refuse it, h stays as written.
    if (rc != IDN2_OK) rc = idn2_to_ascii_8z(h.c_str(), &ascii, IDN2_TRANSITIONAL);
    if (rc == IDN2_OK) h = ascii;
    idn2_free(ascii);
    break;
  }
#endif
  return h;
}

// Single forward pass over text it does not own, so the text must outlive it. A nullopt from
// next() means either the end or a bad token, and error() tells which.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  size_t line() const { return line_; }

  // Next token; nullopt at the end. Sets error_ on a bad quoted token.
  std::optional<std::string> next() {
    while (p_ < s_.size() && ascii::is_space(s_[p_])) {
      if (s_[p_] == '\n') ++line_;
      ++p_;
    }
    if (p_ >= s_.size()) return std::nullopt;
    std::string tok;
    if (s_[p_] == '"') {
      ++p_;
      for (;;) {
        if (p_ >= s_.size() || s_[p_] == '\n') {
          error_ = true;  // unterminated
          return std::nullopt;
        }
        char c = s_[p_++];
        if (c == '"') break;
        if (c == '\\' && p_ < s_.size()) {
          c = s_[p_++];
          if (c == 'n')
            c = '\n';
          else if (c == 'r')
            c = '\r';
          else if (c == 't')
            c = '\t';
        }
        tok += c;
        // Checked after appending, so a token of exactly kMaxNetrcToken bytes still passes.
        if (tok.size() > kMaxNetrcToken) {
          error_ = true;
          return std::nullopt;
        }
      }
      // An empty pair of quotes yields an empty token, not nullopt, so an empty password can be
      // written.
      return tok;
    }
    while (p_ < s_.size() && !ascii::is_space(s_[p_])) {
      tok += s_[p_++];
      if (tok.size() > kMaxNetrcToken) {
        error_ = true;
        return std::nullopt;
      }
    }
    return tok;
  }

  // Skips a macro body: up to and including the next empty line.
  void skip_macro() {
    // The rest of the macdef line first.
    while (p_ < s_.size() && s_[p_] != '\n') ++p_;
    // On entry to each round p_ is on a line feed. The return leaves it on the one ending the
    // empty line, for next() to step over and count.
    while (p_ < s_.size()) {
      ++p_;  // the line feed
      ++line_;
      size_t start = p_;
      while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      std::string_view l = s_.substr(start, p_ - start);
      // With CRLF line ends an empty line still holds a carriage return.
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (l.empty()) return;
    }
  }

  bool error() const { return error_; }

 private:
  std::string_view s_;
  size_t p_ = 0;
  size_t line_ = 1;
  bool error_ = false;
};

struct Entry {
  bool is_default = false;
  std::string host;
  NetrcEntry cred;
};

}  // namespace

NetrcResult netrc_lookup(std::string_view text, std::string_view host, std::string_view login,
                         NetrcEntry *out, size_t *error_line) {
  Lexer lx(text);
  std::vector<Entry> entries;
  // Reports the line the lexer has reached, which can lie after the faulty token when a missing
  // value was looked for further down.
  auto fail = [&] {
    if (error_line) *error_line = lx.line();
    return NetrcResult::kSyntaxError;
  };
  for (;;) {
    std::optional<std::string> tok = lx.next();
    if (!tok) {
      if (lx.error()) return fail();
      break;
    }
    if (*tok == "machine") {
      std::optional<std::string> name = lx.next();
      if (!name || name->empty()) return fail();
      entries.push_back({false, *name, {}});
    } else if (*tok == "default") {
      entries.push_back({true, {}, {}});
    } else if (*tok == "login" || *tok == "password" || *tok == "account") {
      std::optional<std::string> v = lx.next();
      // A login, password or account before the first machine or default has no entry to belong
      // to. The value of account is read and then dropped.
      if (!v || entries.empty()) return fail();
      NetrcEntry &e = entries.back().cred;
      if (*tok == "login") {
        e.login = *v;
        e.has_login = true;
      } else if (*tok == "password") {
        e.password = *v;
        e.has_password = true;
      }
    } else if (*tok == "macdef") {
      std::optional<std::string> name = lx.next();
      if (!name) return fail();
      lx.skip_macro();
    } else {
      return fail();
    }
  }
  const Entry *fallback = nullptr;
  const std::string want = ascii_host(host);
  for (const Entry &e : entries) {
    // An entry without a login fits any requested one; has_login in the result lets the caller
    // notice.
    bool login_ok = login.empty() || !e.cred.has_login || e.cred.login == login;
    if (!login_ok) continue;
    if (e.is_default) {
      // The first fitting default is remembered, not returned, so a machine entry further down
      // still takes precedence.
      if (!fallback) fallback = &e;
      continue;
    }
    if (iequals(e.host, host) || iequals(ascii_host(e.host), want)) {
      *out = e.cred;
      return NetrcResult::kFound;
    }
  }
  if (fallback) {
    *out = fallback->cred;
    return NetrcResult::kFound;
  }
  return NetrcResult::kNotFound;
}

NetrcResult netrc_read_file(const std::string &path, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NetrcResult::kFileError;
  text->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Tested before appending, so text does not grow past kMaxNetrcSize. On failure it may hold
    // the part read so far.
    if (n < 0 || text->size() + size_t(n) > kMaxNetrcSize) {
      close(fd);
      return NetrcResult::kFileError;
    }
    if (n == 0) break;
    text->append(buf, size_t(n));
  }
  close(fd);
  return NetrcResult::kFound;
}

std::string netrc_default_path(const char *home_env) {
  std::string home = home_env ? home_env : "";
  if (home.empty()) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // getpwuid_r also returns 0 when the user has no record, and then leaves res null.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
      home = res->pw_dir;
  }
  if (home.empty()) return {};
  // "/home/u" becomes "/home/u/.netrc", while a home of "/" gives "/.netrc" without a double
  // slash.
  if (home.back() != '/') home += '/';
  return home + ".netrc";
}

}  // namespace vorp::auth
