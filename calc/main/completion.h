#pragma once

// Tab at the prompt completes the words a program can use: keywords, the
// defined functions (the math library's too, when loaded) and the
// variables and arrays that hold values. Never file names.

#include <string>
#include <string_view>
#include <vector>

// The words that start with `prefix`, sorted, without repeats.
std::vector<std::string> completion_words(std::string_view prefix);

// Points the line editor's completion at completion_words.
void install_completion();
