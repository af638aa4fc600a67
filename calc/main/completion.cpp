/*
 * Collects the words a program can use that begin with the typed text, and hands them to readline
 * one at a time. install_completion registers complete, which has readline call next_match
 * repeatedly; next_match fills a shared list from completion_words on the first call and walks it
 * on later ones. Without readline, installing does nothing.
 */
#include "main/completion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compile/scanner.h"
#include "util/storage.h"

#ifdef QUIB_HAVE_READLINE
#include <readline/readline.h>
#endif

std::vector<std::string> completion_words(std::string_view prefix) {
  std::vector<std::string> words;
  auto offer = [&](std::string_view word) {
    if (!word.empty() && word.substr(0, prefix.size()) == prefix) words.emplace_back(word);
  };
  for (size_t i = 0; !keyword_text(i).empty(); ++i) offer(keyword_text(i));
  for (int f = 1; f < function_limit(); ++f)
    if (function_at(f).defined) offer(function_name(f));
  for (int v = kFirstUserVariable; v < variable_limit(); ++v)
    if (variable_value(v) != nullptr) offer(variable_name(v));
  for (int a = 1; a < array_limit(); ++a)
    if (array_top(a) != nullptr) offer(array_name(a));
  std::sort(words.begin(), words.end());
  // unique drops only adjacent repeats, so the sort has to come first.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

#ifdef QUIB_HAVE_READLINE
namespace {

std::vector<std::string> matches;

// The editor asks for one match per call, state 0 on the first.
char *next_match(const char *text, int state) {
  static size_t next = 0;
  if (state == 0) {
    matches = completion_words(text);
    next = 0;
  }
  if (next >= matches.size()) return nullptr;
  // Readline frees each match it is given, so it gets a malloc'd copy and not the list's own
  // storage.
  return strdup(matches[next++].c_str());
}

char **complete(const char *text, int, int) {
  rl_attempted_completion_over = 1;  // no file names when nothing matches
  return rl_completion_matches(text, next_match);
}

}  // namespace

void install_completion() {
  rl_attempted_completion_function = complete;
  // Names end at anything that is not a letter, digit or underscore.
  rl_basic_word_break_characters = const_cast<char *>(" \t\n\"\\'`@$><=;|&{(}[]),+-*/%^!#.");
  rl_completion_append_character = '\0';
}
#else
void install_completion() {}
#endif
