#pragma once

// The calculator's scanner: program text in, tokens out. It reads through a
// ScanInput so that tests can feed it bytes without files or terminals.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The current source line, for messages; 1 whenever a new input is opened.
extern int line_number;

// The language's keywords one by one (for completion at the prompt); empty
// past the last.
std::string_view keyword_text(size_t index);

// One source of program text. read() returns the number of bytes placed in
// buf (at most max), 0 at the end of this input, or -1 on a read failure.
struct ScanInput {
  virtual ~ScanInput() = default;
  virtual long read(char *buf, size_t max) = 0;
};

// A plain descriptor, read in blocks; retries reads interrupted by signals.
struct FdInput : ScanInput {
  explicit FdInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdInput() override;
  long read(char *buf, size_t max) override;

 private:
  int fd_;
  bool owned_;
};

// Bytes held in memory (tests, fuzzing).
struct TextInput : ScanInput {
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  long read(char *buf, size_t max) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// A token's value: either one character or an owned (malloc'ed) text.
struct TokenValue {
  int ch = 0;
  char *text = nullptr;
};

class Scanner {
 public:
  // Called when the current input is used up; returns whether it installed
  // another one with set_input().
  using NextInput = bool (*)();

  Scanner();
  void set_input(std::unique_ptr<ScanInput> input);
  void set_next_input(NextInput hook) { next_input_ = hook; }
  // Under the standard option '#' is not a comment.
  void set_standard(bool on) { standard_ = on; }

  // The next token code (the parser's codes), or 0 at the end of all input.
  int next(TokenValue *value);

  // The largest single read request.
  static constexpr size_t kReadSize = 8192;
  // Buffer room beyond this is given back once the text in it is read.
  static constexpr size_t kKeptBuffer = size_t{1} << 20;

 private:
  int peek(size_t ahead);  // -1 past the end of the current input
  void consume(size_t count) { pos_ += count; }
  bool fill();
  int scan_number(TokenValue *value);
  int scan_string(TokenValue *value);
  void skip_block_comment();
  void illegal_character(unsigned char c);

  std::unique_ptr<ScanInput> input_;
  std::string buf_;
  size_t pos_ = 0;
  bool at_end_ = true;  // the current input has no more bytes
  bool in_comment_ = false;
  bool standard_ = false;
  NextInput next_input_ = nullptr;
};
