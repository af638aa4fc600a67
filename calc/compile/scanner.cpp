/*
 * Splits program text into tokens, one per call of next(). The scanning methods look ahead with
 * peek(), which has fill() append more input to buf_ when needed, and move on with consume(),
 * which only advances pos_. As fill() may move or shift the buffer, pointers and views into it are
 * taken only after the last peek() of a token. Texts handed out in a TokenValue are malloc'ed
 * copies that the caller must free. When an input runs dry, next() asks the hook for another, so a
 * token does not span two inputs.
 */
#include "compile/scanner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "compile/codegen.h"
#include "compile/grammar.tab.hpp"
#include "number/number.h"

int line_number = 1;

FdInput::~FdInput() {
  if (owned_) close(fd_);
}

long FdInput::read(char *buf, size_t max) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, max);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

long TextInput::read(char *buf, size_t max) {
  // At the end n is 0, which fill() takes as the end of the input; pos_ cannot pass the size, so
  // the subtraction does not wrap.
  size_t n = std::min(max, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return static_cast<long>(n);
}

namespace {

struct Keyword {
  std::string_view text;
  int token;
};

// Compared with a whole word, so "iffy" stays a name and the order does not matter to scanning;
// keyword_text() hands them out in this order.
constexpr Keyword kKeywords[] = {
    {"define", TOK_DEFINE},
    {"break", TOK_BREAK},
    {"quit", TOK_QUIT},
    {"length", TOK_LENGTH},
    {"return", TOK_RETURN},
    {"for", TOK_FOR},
    {"if", TOK_IF},
    {"while", TOK_WHILE},
    {"sqrt", TOK_SQRT},
    {"scale", TOK_SCALE},
    {"ibase", TOK_IBASE},
    {"obase", TOK_OBASE},
    {"auto", TOK_AUTO},
    {"else", TOK_ELSE},
    {"read", TOK_READ},
    {"random", TOK_RANDOM},
    {"halt", TOK_HALT},
    {"last", TOK_LAST},
    {"void", TOK_VOID},
    {"history", TOK_HISTORY},
    {"warranty", TOK_WARRANTY},
    {"continue", TOK_CONTINUE},
    {"print", TOK_PRINT},
    {"limits", TOK_LIMITS},
};

// Capital letters are digits, so a name cannot contain one: "aB" is the name "a" followed by the
// number "B".
bool is_digit_char(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(int c) { return c >= 'a' && c <= 'z'; }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '_'; }

// Uses malloc because the receivers release the text with free, as begin_function does with a
// name.
char *copy_text(const char *data, size_t len) {
  char *text = static_cast<char *>(std::malloc(len + 1));
  if (text == nullptr) out_of_memory_exit();
  std::memcpy(text, data, len);
  text[len] = '\0';
  return text;
}

}  // namespace

Scanner::Scanner() { buf_.reserve(2 * kReadSize); }

// Unread text of the previous input is dropped, and a null input counts as already ended. The line
// number is left alone.
void Scanner::set_input(std::unique_ptr<ScanInput> input) {
  input_ = std::move(input);
  buf_.clear();
  pos_ = 0;
  at_end_ = input_ == nullptr;
}

bool Scanner::fill() {
  if (at_end_) return false;
  // Waiting until half the buffer is consumed means an erase moves no more bytes than were
  // consumed, which keeps the copying cheap over a long input.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    // Drop what was consumed so the buffer holds only pending text.
    buf_.erase(0, pos_);
    pos_ = 0;
    // Room a long constant needed goes back once it is read.
    if (buf_.capacity() > kKeptBuffer && buf_.capacity() > 4 * (buf_.size() + kReadSize))
      buf_.shrink_to_fit();
  }
  size_t old = buf_.size();
  try {
    buf_.resize(old + kReadSize);
  } catch (const std::bad_alloc &) {
    out_of_memory_exit();
  }
  long got = input_->read(buf_.data() + old, kReadSize);
  if (got < 0) {
    buf_.resize(old);
    report_error("read() in flex scanner failed");
    std::exit(1);
  }
  buf_.resize(old + static_cast<size_t>(got));
  // The end is remembered, so a descriptor that reported it is not read again until set_input()
  // installs a new input.
  if (got == 0) at_end_ = true;
  return got > 0;
}

int Scanner::peek(size_t ahead) {
  while (pos_ + ahead >= buf_.size()) {
    if (!fill()) return -1;
  }
  // The cast keeps bytes above 127 apart from the -1 of the end: byte 255 comes back as 255.
  return static_cast<unsigned char>(buf_[pos_ + ahead]);
}

void Scanner::illegal_character(unsigned char c) {
  if (c < 32) {
    // Control characters show in caret form: byte 1 becomes ^A, as 1 + 64 is 65.
    report_error("illegal character: ^%c", c + 64);
  } else if (c <= 126) {
    report_error("illegal character: %c", c);
  } else {
    report_error("illegal character: \\%03o", c);
  }
}

void Scanner::skip_block_comment() {
  // Positioned just past "/*". The comment ends with "*/" or with the input.
  for (;;) {
    int c = peek(0);
    if (c < 0) return;
    consume(1);
    if (c == '\n') {
      ++line_number;
    } else if (c == '*' && peek(0) == '/') {
      consume(1);
      return;
    }
  }
}

// The first pass only measures, the second copies without leading zeros and continuations:
// "007.50" gives "7.50" and "0.5" gives ".5". A second point ends the number, so "1.2.3" scans as
// "1.2" and then ".3".
int Scanner::scan_number(TokenValue *value) {
  // The longest run of digits with at most one point, where backslash-newline
  // may follow any character; it must hold at least one digit.
  size_t len = 0;
  bool point = false, digit = false;
  for (;;) {
    int c = peek(len);
    if (is_digit_char(c)) {
      digit = true;
      ++len;
    } else if (c == '.' && !point) {
      point = true;
      ++len;
    } else if (c == '\\' && len > 0 && peek(len + 1) == '\n') {
      len += 2;
    } else {
      break;
    }
  }
  if (!digit) {
    consume(1);  // a point alone
    return TOK_LAST;
  }
  std::string_view text(buf_.data() + pos_, len);
  // Only the view shrinks; len still covers the point, so "5." is consumed whole and gives "5".
  if (text.back() == '.') text.remove_suffix(1);
  size_t start = 0;
  while (start < text.size() && text[start] == '0') ++start;
  // All zeros: the last one is kept, so "000" gives "0".
  if (start == text.size()) start = text.size() - 1;
  std::string out;
  out.reserve(text.size() - start);
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the newline of a continuation
      // Skipping zeros stops at a backslash, so the continuations inside the number all pass here
      // and are counted.
      ++line_number;
      continue;
    }
    out.push_back(text[i]);
  }
  // Leading zeros then only continuations leave nothing; that is still zero.
  if (out.empty()) out.push_back('0');
  consume(len);
  value->text = copy_text(out.data(), out.size());
  return TOK_NUMBER;
}

// The token's text keeps both quotes. A backslash has no special meaning here, so a quote after
// one still ends the string.
int Scanner::scan_string(TokenValue *value) {
  // Positioned at the opening quote. The closing quote must be in this input.
  size_t len = 1;
  for (;;) {
    int c = peek(len);
    if (c < 0) {
      // Only the quote itself is dropped; the text after it is then scanned as ordinary code.
      illegal_character('"');
      consume(1);
      return -1;
    }
    ++len;
    if (c == '"') break;
  }
  const char *data = buf_.data() + pos_;
  for (size_t i = 0; i < len; ++i) {
    if (data[i] == '\n') ++line_number;
  }
  const void *nul = std::memchr(data, '\0', len);
  size_t keep = len;
  if (nul != nullptr) {
    report_error("NUL character in string.");
    // The text is cut before the first NUL, yet the whole string is consumed, so scanning resumes
    // after the closing quote.
    keep = static_cast<size_t>(static_cast<const char *>(nul) - data);
  }
  value->text = copy_text(data, keep);
  consume(len);
  return TOK_STRING;
}

// Clears the value without freeing it, so the caller must have taken over the previous text. Input
// that yields no token, such as blanks, comments and illegal characters, just goes round the loop
// again.
int Scanner::next(TokenValue *value) {
  value->ch = 0;
  value->text = nullptr;
  for (;;) {
    int c = peek(0);
    if (c < 0) {
      in_comment_ = false;
      if (next_input_ == nullptr || !next_input_()) return 0;
      continue;
    }
    if (in_comment_) {
      // A block comment or a continuation right after the '#' carries the
      // comment over the newline; nothing inside a comment becomes a token.
      if (c == '/' && peek(1) == '*') {
        consume(2);
        skip_block_comment();
        continue;
      }
      if (c == '\\' && peek(1) == '\n') {
        consume(2);
        ++line_number;
        continue;
      }
      in_comment_ = false;
      if (c == '\n') {
        consume(1);
        ++line_number;
        return TOK_EOL;
      }
      // The rest of the line goes; its newline is the end of the line.
      while (c >= 0 && c != '\n') {
        consume(1);
        c = peek(0);
      }
      continue;
    }
    // The second character is looked at only where it matters: peeking past
    // a line's newline would make the line editor ask for the next line.
    int c1 = (c == '\n' || c == ' ' || c == '\t') ? -1 : peek(1);
    switch (c) {
      case '\n':
        consume(1);
        ++line_number;
        return TOK_EOL;
      case ' ':
      case '\t': consume(1); continue;
      case '#':
        consume(1);
        if (standard_) {
          // Only the '#' is dropped; the rest of the line is scanned as code.
          report_error("illegal character: #");
        } else {
          in_comment_ = true;
        }
        continue;
      case '\\':
        if (c1 == '\n') {
          consume(2);
          ++line_number;
          continue;
        }
        // Leads to the illegal character report at the bottom, as a single '|' does.
        break;
      case '"': {
        int token = scan_string(value);
        if (token < 0) continue;
        return token;
      }
      case '.': return scan_number(value);
      case '/':
        if (c1 == '*') {
          consume(2);
          skip_block_comment();
          continue;
        }
        [[fallthrough]];
      case '+':
      case '-':
      case '*':
      case '%':
      case '^':
        // Tested before the single operator, so "a---b" gives the doubled minus first and then a
        // plain one. Other operators do not double: "**" is two tokens.
        if ((c == '+' || c == '-') && c1 == c) {
          consume(2);
          value->ch = c;
          return TOK_INCDEC;
        }
        if (c1 == '=') {
          consume(2);
          value->ch = c;
          return TOK_ASSIGN;
        }
        consume(1);
        value->ch = c;
        return c;
      case '=':
        if (c1 == '=') {
          consume(2);
          value->text = copy_text("==", 2);
          return TOK_RELOP;
        }
        // "=+" and the like assign; the operator is scanned again.
        consume(1);
        value->ch = '=';
        return TOK_ASSIGN;
      case '!':
        if (c1 == '=') {
          consume(2);
          value->text = copy_text("!=", 2);
          return TOK_RELOP;
        }
        consume(1);
        return TOK_NOT;
      case '<':
      case '>': {
        size_t n = c1 == '=' ? 2 : 1;
        value->text = copy_text(buf_.data() + pos_, n);
        consume(n);
        return TOK_RELOP;
      }
      case '&':
        if (c1 == '&') {
          consume(2);
          return TOK_AND;
        }
        consume(1);
        value->ch = c;
        return c;
      case '|':
        if (c1 == '|') {
          consume(2);
          return TOK_OR;
        }
        break;
      case '(':
      case ')':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case ';':
        consume(1);
        value->ch = c;
        return c;
      default: break;
    }
    if (is_digit_char(c)) return scan_number(value);
    if (is_name_start(c)) {
      size_t len = 1;
      while (is_name_char(peek(len))) ++len;
      // The view is made after the loop because its last peek() may have refilled the buffer.
      std::string_view word(buf_.data() + pos_, len);
      for (const Keyword &k : kKeywords) {
        if (k.text == word) {
          consume(len);
          return k.token;
        }
      }
      value->text = copy_text(word.data(), len);
      consume(len);
      return TOK_NAME;
    }
    consume(1);
    illegal_character(static_cast<unsigned char>(c));
  }
}

std::string_view keyword_text(size_t index) {
  return index < std::size(kKeywords) ? kKeywords[index].text : std::string_view();
}
