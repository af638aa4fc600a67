// .netrc: login and password by host name.
//
// Tokens are separated by blanks and line ends; a token in double quotes may
// hold blanks and the escapes \" \\ \n \r \t. Keywords: "machine NAME",
// "default", "login NAME", "password TEXT", "account TEXT" (read, unused),
// "macdef NAME" (its body runs to the next empty line and is skipped).
// Anything else is an error, so a broken file is never half-used quietly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorp::auth {

constexpr size_t kMaxNetrcSize = 1u << 20;
constexpr size_t kMaxNetrcToken = 4096;

enum class NetrcResult {
  kFound,
  kNotFound,     // the file has no entry for the host (and login)
  kSyntaxError,  // see error_line
  kFileError,    // cannot be read, or too large
};

struct NetrcEntry {
  std::string login;     // empty when the entry has none
  std::string password;  // empty when the entry has none
  bool has_login = false;
  bool has_password = false;
};

// Finds the entry for `host` (case-insensitive; an international name
// matches an entry written in UTF-8 or in its ASCII form). With a `login`, only an
// entry with that login (or with none) matches; a "default" entry counts
// when no machine entry does. The whole text is checked, so a syntax
// error is reported even after a match. `error_line` gets the 1-based line.
NetrcResult netrc_lookup(std::string_view text, std::string_view host, std::string_view login,
                         NetrcEntry *out, size_t *error_line = nullptr);

// Reads a .netrc file into `text`.
NetrcResult netrc_read_file(const std::string &path, std::string *text);

// The default location: $HOME/.netrc, else the password database's home.
std::string netrc_default_path(const char *home_env);

}  // namespace vorp::auth
