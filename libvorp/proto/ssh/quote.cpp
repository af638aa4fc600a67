/*
 * Parses one SFTP quote line into an operation, its operands and a may-fail flag, and converts
 * numeric operands. parse_quote() takes off a leading '*', looks the name up in kOps and calls
 * take_word() until the line is used up; the operand count must then equal the table's. It does
 * not call parse_mode() or parse_id(), so modes and ids are still unchecked text in its result.
 */
#include "proto/ssh/quote.h"

#include <array>

namespace vorp::ssh {

namespace {

struct OpName {
  std::string_view name;
  QuoteOp op;
  size_t operands;
};

// The length must equal the number of rows. A larger one would leave entries with an empty name,
// which an empty command would match.
constexpr std::array<OpName, 13> kOps = {{
    {"chgrp", QuoteOp::kChgrp, 2},
    {"chmod", QuoteOp::kChmod, 2},
    {"chown", QuoteOp::kChown, 2},
    {"ln", QuoteOp::kSymlink, 2},
    {"symlink", QuoteOp::kSymlink, 2},
    {"mkdir", QuoteOp::kMkdir, 1},
    {"rename", QuoteOp::kRename, 2},
    {"rm", QuoteOp::kRm, 1},
    {"rmdir", QuoteOp::kRmdir, 1},
    {"atime", QuoteOp::kAtime, 2},
    {"mtime", QuoteOp::kMtime, 2},
    {"statvfs", QuoteOp::kStatvfs, 1},
    {"pwd", QuoteOp::kPwd, 0},
}};

// One operand from the front of `s`; false on an unclosed quote.
bool take_word(std::string_view *s, std::string *word) {
  size_t i = s->find_first_not_of(" \t");
  // Running out of operands is not an error: the word stays as it was and the caller sees an empty
  // rest.
  if (i == std::string_view::npos) {
    *s = {};
    return true;
  }
  s->remove_prefix(i);
  word->clear();
  if ((*s)[0] != '"') {
    size_t e = s->find_first_of(" \t");
    *word = std::string(s->substr(0, e));
    s->remove_prefix(e == std::string_view::npos ? s->size() : e);
    return true;
  }
  for (size_t k = 1; k < s->size(); ++k) {
    char c = (*s)[k];
    // A backslash escapes only a quote or another backslash; before other characters it is kept as
    // typed.
    if (c == '\\' && k + 1 < s->size() && ((*s)[k + 1] == '"' || (*s)[k + 1] == '\\')) {
      *word += (*s)[++k];
    } else if (c == '"') {
      // The closing quote ends the operand even with no blank after it, so "a"b is read as two
      // operands.
      s->remove_prefix(k + 1);
      return true;
    } else {
      *word += c;
    }
  }
  return false;
}

}  // namespace

std::optional<QuoteCmd> parse_quote(std::string_view line, std::string *error) {
  QuoteCmd cmd;
  cmd.line = std::string(line);
  size_t i = line.find_first_not_of(" \t");
  if (i != std::string_view::npos) line.remove_prefix(i);
  if (!line.empty() && line[0] == '*') {
    cmd.may_fail = true;
    line.remove_prefix(1);
  }
  // The name must follow the '*' directly: "* rm f" leaves an empty name, which is refused as
  // unknown.
  size_t e = line.find_first_of(" \t");
  std::string_view name = line.substr(0, e);
  line.remove_prefix(e == std::string_view::npos ? line.size() : e);
  const OpName *found = nullptr;
  for (const OpName &o : kOps)
    if (o.name == name) found = &o;
  if (!found) {
    *error = "Unknown SFTP command: " + std::string(name);
    return std::nullopt;
  }
  cmd.op = found->op;
  for (;;) {
    std::string word;
    if (!take_word(&line, &word)) {
      *error = "Unclosed quote in: " + cmd.line;
      return std::nullopt;
    }
    // A command without operands, such as "pwd", leaves here with no args.
    if (line.empty() && word.empty()) break;
    cmd.args.push_back(std::move(word));
    if (line.empty()) break;
    if (line.find_first_not_of(" \t") == std::string_view::npos) break;
  }
  if (cmd.args.size() != found->operands) {
    *error = "Syntax error in " + std::string(found->name) + ": " +
             (found->operands == 1   ? "expected one operand"
              : found->operands == 0 ? "expected no operand"
                                     : "expected two operands");
    return std::nullopt;
  }
  return cmd;
}

std::optional<unsigned long> parse_mode(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<unsigned long>(c - '0');
  }
  // Five digits leave room for leading zeros, as in "00755", but also let "10000" through, which
  // is 4096 and one too many.
  if (v > 07777) return std::nullopt;
  return v;
}

std::optional<unsigned long> parse_id(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  // Ten digits fit the wider type, so the range is tested before narrowing: 4294967295 passes and
  // 4294967296 does not.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned long>(v);
}

}  // namespace vorp::ssh
