/*
 * Writes one fish complete command per accepted option. The argument kind selects the flags: -f
 * for no file names, -r for a required argument, and -x for both together.
 */
#include <string>

#include "completions.h"

namespace {

// Inside fish single quotes only the quote and the backslash need escaping, so it's becomes
// 'it\'s'.
std::string quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string list(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

void write_fish_completion(FILE *out, const DocModel &model) {
  std::fputs("# fish completion for vorp; generated from its option table.\n", out);
  std::vector<std::string> subjects = {"all", "category"};
  subjects.insert(subjects.end(), model.categories.begin(), model.categories.end());
  for (const DocOption &opt : model.options) {
    if (!opt.accepted) continue;
    std::string line = "complete -c vorp -l " + quoted(opt.long_name);
    // A --no- row is offered by its long name only, without letter or argument.
    if (opt.letter && !opt.negated_row) line += " -s " + quoted(std::string(1, opt.letter));
    switch (opt.negated_row ? ArgKind::None : opt.arg) {
      case ArgKind::None: line += " -f"; break;
      // -F asks for file names even where another rule has turned them off.
      case ArgKind::File: line += " -r -F"; break;
      case ArgKind::Dir: line += " -x -a '(__fish_complete_directories)'"; break;
      case ArgKind::Words: line += " -x -a " + quoted(list(opt.words)); break;
      case ArgKind::Protocol: line += " -x -a " + quoted(list(model.protocols)); break;
      // Offers single names; signs and commas are not handled here.
      case ArgKind::Protocols: line += " -x -a " + quoted("all " + list(model.protocols)); break;
      case ArgKind::Help: line += " -x -a " + quoted(list(subjects)); break;
      case ArgKind::Text: line += " -x"; break;
    }
    if (!opt.summary.empty()) line += " -d " + quoted(opt.summary);
    std::fprintf(out, "%s\n", line.c_str());
  }
}
