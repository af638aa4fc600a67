// The scanner on its own: text in, tokens and line numbers out.
#include "compile/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/codegen.h"
#include "compile/grammar.tab.hpp"
#include "main/front.h"

namespace {

// Renders a token with its value, so that a whole token stream can be compared as one string and a
// mismatch is readable in the test's report.
std::string describe(int token, const TokenValue &v) {
  switch (token) {
    case TOK_EOL: return "EOL";
    case TOK_AND: return "AND";
    case TOK_OR: return "OR";
    case TOK_NOT: return "NOT";
    case TOK_STRING: return std::string("STR(") + v.text + ")";
    case TOK_NAME: return std::string("NAME(") + v.text + ")";
    case TOK_NUMBER: return std::string("NUM(") + v.text + ")";
    case TOK_RELOP: return std::string("REL(") + v.text + ")";
    case TOK_ASSIGN: return std::string("ASSIGN(") + static_cast<char>(v.ch) + ")";
    case TOK_INCDEC: return std::string("INCDEC(") + static_cast<char>(v.ch) + ")";
    case TOK_LAST: return "last";
    case TOK_DEFINE: return "define";
    case TOK_IF: return "if";
    case TOK_AUTO: return "auto";
    case TOK_LIMITS: return "limits";
    case TOK_WARRANTY: return "warranty";
    default: break;
  }
  if (token > 0 && token < 256) {
    // A single-character token is its own character code and must carry the same character in its
    // value. A mismatch puts BADVALUE in the stream, where no expected string contains it.
    if (v.ch != token) return "BADVALUE";
    return std::string(1, static_cast<char>(token));
  }
  return "T" + std::to_string(token);
}

// Feeds text in pieces of `piece` bytes, counting the reads asked for.
struct PieceInput : ScanInput {
  // `piece` caps each read, so a test can place the buffer boundary in the middle of a token.
  PieceInput(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  long read(char *buf, size_t max) override {
    ++reads;
    // Once the text is used up this is 0, which read() returns as the end of the input. For
    // "x=1\ny\n" in pieces of 4 the reads give 4, 2 and then 0 bytes.
    size_t n = std::min({max, piece_, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }
  int reads = 0;

 private:
  std::string text_;
  size_t pos_ = 0;
  size_t piece_;
};

struct Scan {
  std::string tokens;
  std::string errors;
  int lines;
};

// Runs a new scanner over the whole text and collects its tokens, its messages and the final line
// number.
Scan scan(const std::string &text, bool standard = false, size_t piece = 8192) {
  Scanner scanner;
  scanner.set_standard(standard);
  scanner.set_input(std::make_unique<PieceInput>(text, piece));
  // The line number is a global shared with other tests, so it must start at 1 for the expected
  // messages and counts to hold.
  line_number = 1;
  Scan out;
  testing::internal::CaptureStderr();
  TokenValue v;
  for (int token; (token = scanner.next(&v)) != 0;) {
    if (!out.tokens.empty()) out.tokens += ' ';
    out.tokens += describe(token, v);
    // Token text belongs to the caller. It is freed after every token, even one without text,
    // which relies on the scanner setting `text` to null or to a new allocation each time.
    std::free(v.text);
  }
  out.errors = testing::internal::GetCapturedStderr();
  out.lines = line_number;
  return out;
}

// Names start with a lower-case letter and upper-case letters are digits, which is why "Define"
// splits into the number D and the name "efine". Numbers lose leading zeros, so "000" is 0 and
// "00.50" is .50, and a second point starts a new number, as in "1.2.3".
TEST(Scanner, TokenTable) {
  struct Case {
    std::string text, tokens;
  } cases[] = {
      {"a=+1", "NAME(a) ASSIGN(=) + NUM(1)"},
      {"a+=1", "NAME(a) ASSIGN(+) NUM(1)"},
      {"a=-b a*=c a/=d a%=e a^=f",
       "NAME(a) ASSIGN(=) - NAME(b) NAME(a) ASSIGN(*) NAME(c) "
       "NAME(a) ASSIGN(/) NAME(d) NAME(a) ASSIGN(%) NAME(e) NAME(a) "
       "ASSIGN(^) NAME(f)"},
      {"a==b!=c<d<=e>f>=g",
       "NAME(a) REL(==) NAME(b) REL(!=) NAME(c) REL(<) NAME(d) REL(<=) "
       "NAME(e) REL(>) NAME(f) REL(>=) NAME(g)"},
      {"!a&&b||c&d", "NOT NAME(a) AND NAME(b) OR NAME(c) & NAME(d)"},
      {"++a--", "INCDEC(+) NAME(a) INCDEC(-)"},
      {"x2y 2x aB", "NAME(x2y) NUM(2) NAME(x) NAME(a) NUM(B)"},
      {"a_b1", "NAME(a_b1)"},
      {"ifx define1 if define", "NAME(ifx) NAME(define1) if define"},
      {"IF Define", "NUM(IF) NUM(D) NAME(efine)"},
      {". .5 1..2 . .", "last NUM(.5) NUM(1) NUM(.2) last last"},
      {"1.2.3", "NUM(1.2) NUM(.3)"},
      {"1,000", "NUM(1) , NUM(0)"},
      {"000 007 0.5 1. 00.50 FF 1A.B", "NUM(0) NUM(7) NUM(.5) NUM(1) NUM(.50) NUM(FF) NUM(1A.B)"},
      {"0.", "NUM(0)"},
      {"( ) [ ] { } , ; + - * / % ^", "( ) [ ] { } , ; + - * / % ^"},
      {"\"a\nb\" \"\"", "STR(\"a\nb\") STR(\"\")"},
      {"a # comment\nb", "NAME(a) EOL NAME(b)"},
      {"a /* x ** y **/ b", "NAME(a) NAME(b)"},
      {"a /* never closed", "NAME(a)"},
      {"a\\\nb", "NAME(a) NAME(b)"},
      {"limits warranty auto", "limits warranty auto"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(scan(c.text).tokens, c.tokens) << c.text;
    // The same text delivered a byte at a time gives the same tokens.
    EXPECT_EQ(scan(c.text, false, 1).tokens, c.tokens) << c.text;
  }
}

// Four newlines are crossed in the first text, all of them behind backslashes, so the count goes
// from 1 to 5 although no EOL token appears.
TEST(Scanner, NumbersSpanContinuations) {
  Scan s = scan("1\\\n5 1\\\n\\\n2\\\n");
  EXPECT_EQ(s.tokens, "NUM(15) NUM(12)");
  EXPECT_EQ(s.lines, 5);
  // A continuation cannot start a number, and zeros before one still leave 0.
  EXPECT_EQ(scan("0\\\n x").tokens, "NUM(0) NAME(x)");
  EXPECT_EQ(scan(".\\\n5").tokens, "NUM(.5)");
}

// The count starts at 1, so the expected value is one more than the newlines in the text, wherever
// they stand: in strings, in comments or after a backslash.
TEST(Scanner, CountsEveryNewline) {
  struct Case {
    std::string text;
    int lines;
  } cases[] = {
      {"a\nb\n", 3}, {"\"x\ny\nz\"", 3}, {"/*\n\n*/", 3},           {"# c\n", 2},
      {"a\\\nb", 2}, {"1\\\n2", 2},      {"\"\n\" /* \n */ \n", 4},
  };
  for (const Case &c : cases) EXPECT_EQ(scan(c.text).lines, c.lines) << c.text;
}

// Control characters are reported with a caret and the character 64 higher (13 becomes ^M), and
// bytes from 0x7f up in octal (0xe9 is \351). After an unclosed quote only the quote is rejected
// and scanning goes on behind it, so "abc" is still a name. The texts built with an explicit
// length need it to keep their exact bytes, above all the one with a NUL inside.
TEST(Scanner, IllegalCharacters) {
  struct Case {
    std::string text, tokens, errors;
  } cases[] = {
      {"a $ b", "NAME(a) NAME(b)", " 1: illegal character: $\n"},
      {"_|\\", "",
       " 1: illegal character: _\n 1: illegal character: |\n"
       " 1: illegal character: \\\n"},
      {std::string("\x01\r", 2), "", " 1: illegal character: ^A\n 1: illegal character: ^M\n"},
      {"\x7f\xe9", "", " 1: illegal character: \\177\n 1: illegal character: \\351\n"},
      {"\n\"abc", "EOL NAME(abc)", " 2: illegal character: \"\n"},
      {std::string("\"ab\0c\" x", 8), "STR(\"ab) NAME(x)", " 1: NUL character in string.\n"},
  };
  for (const Case &c : cases) {
    Scan s = scan(c.text);
    EXPECT_EQ(s.tokens, c.tokens) << c.text;
    EXPECT_EQ(s.errors, c.errors) << c.text;
  }
}

// With the standard option only the '#' itself is rejected, and the words behind it become
// ordinary tokens.
TEST(Scanner, HashUnderStandardOption) {
  Scan normal = scan("a # b c\n");
  EXPECT_EQ(normal.tokens, "NAME(a) EOL");
  EXPECT_EQ(normal.errors, "");
  Scan standard = scan("a # b c\n", true);
  EXPECT_EQ(standard.tokens, "NAME(a) NAME(b) NAME(c) EOL");
  EXPECT_EQ(standard.errors, " 1: illegal character: #\n");
}

TEST(Scanner, NothingInACommentBecomesAToken) {
  // A string or number that would run past the comment's line stays comment.
  EXPECT_EQ(scan("#\"x\ny\"\n").tokens, "EOL NAME(y) EOL");
  // The backslash follows other comment text here, so it does not extend the comment, and the 2 on
  // the next line is a token.
  EXPECT_EQ(scan("#1\\\n2\n").tokens, "EOL NUM(2) EOL");
  // A block comment or continuation right after '#' carries the comment on.
  Scan block = scan("#/*\na */ b\nc\n");
  EXPECT_EQ(block.tokens, "EOL NAME(c) EOL");
  EXPECT_EQ(block.lines, 4);
  EXPECT_EQ(scan("#\\\nb\nc").tokens, "EOL NAME(c)");
  EXPECT_EQ(scan("# /*\na */\n").tokens, "EOL NAME(a) * / EOL");
}

TEST(Scanner, DoesNotReadPastTheEndOfALine) {
  // A typed line must be compiled and run before the next one is asked for.
  Scanner scanner;
  // The first read delivers exactly "x=1\n", which holds the four tokens asked for below. A
  // scanner that looked beyond the newline would need a second read.
  auto owned = std::make_unique<PieceInput>("x=1\ny\n", 4);
  // Ownership moves to the scanner, so this pointer is kept to look at the read count afterwards.
  PieceInput *input = owned.get();
  scanner.set_input(std::move(owned));
  TokenValue v;
  std::vector<int> tokens;
  for (int i = 0; i < 4; ++i) {
    tokens.push_back(scanner.next(&v));
    std::free(v.text);
  }
  EXPECT_EQ(tokens.back(), TOK_EOL);
  EXPECT_EQ(input->reads, 1);
}

bool second_input_given = false;
// Called when an input runs out. It supplies "2\n" once and then answers false, which ends the
// scan; without the flag the input would never end.
bool give_second_input() {
  if (second_input_given) return false;
  second_input_given = true;
  main_scanner().set_input(std::make_unique<TextInput>("2\n"));
  return true;
}

TEST(Scanner, InputsFollowEachOtherButTokensDoNot) {
  // The end of an input ends a token: "ab" then "2" are two tokens.
  Scanner &scanner = main_scanner();
  scanner.set_input(std::make_unique<TextInput>("ab"));
  scanner.set_next_input(give_second_input);
  TokenValue v;
  std::string got;
  for (int token; (token = scanner.next(&v)) != 0;) {
    got += describe(token, v) + " ";
    std::free(v.text);
  }
  EXPECT_EQ(got, "NAME(ab) NUM(2) EOL ");
}

}  // namespace
